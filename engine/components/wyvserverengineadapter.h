// The engine component's server half: the server engine manager behind
// TWYVServerEngineControl, with its events relayed to the engine instance.
// RegisterServerEngine fills TWYVEngine::SetServerEngineFactory, so that a
// program that runs a server (and only such a program) links the server.
#pragma once

#include "engine/components/wyvserverenginecontrol.h"

namespace wyv {

// A new, closed TWYVServerEngineManager and its control.
TWYVServerEngineParts CreateServerEngineParts();

// Makes etServer of the engine component create the server engine manager.
// Safe to call more than once.
void RegisterServerEngine();

}  // namespace wyv
