// Helpers of the storage crash tests: a recorder of the file operations
// below a folder (the order of writes and syncs, with the bytes written) and
// a model of what a power loss may leave of one file. (Children killed at a
// file operation: tests/support/faults.h.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/wyvfiles.h"

namespace wyv::teststorage {

using platform::FileOperation;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

struct RecordedOp {
  FileOperationKind Kind;
  std::string Path;
  int64_t Offset = 0;
  std::vector<uint8_t> Data;  // Write: the bytes
};

// Records the operations on paths below Prefix while installed.
class Recorder {
 public:
  explicit Recorder(std::string Prefix) : FPrefix(std::move(Prefix)) {}
  ~Recorder() { platform::SetFileOperationHook({}); }
  platform::FileOperationHook Hook() {
    return [this](const FileOperation& Op) {
      Record(Op);
      return FileOperationVerdict::Proceed;
    };
  }
  void Install() { platform::SetFileOperationHook(Hook()); }
  void Record(const FileOperation& Op) {
    if (Op.Path.substr(0, FPrefix.size()) != FPrefix) return;
    RecordedOp r{Op.Kind, std::string(Op.Path), Op.Offset, {}};
    if (Op.Kind == FileOperationKind::Write) {
      const auto* p = static_cast<const uint8_t*>(Op.Data);
      r.Data.assign(p, p + Op.Count);
    }
    std::lock_guard<std::mutex> guard(FMutex);
    FOps.push_back(std::move(r));
  }
  std::vector<RecordedOp> Take() {
    std::lock_guard<std::mutex> guard(FMutex);
    return std::exchange(FOps, {});
  }

 private:
  std::string FPrefix;
  std::mutex FMutex;
  std::vector<RecordedOp> FOps;
};

// The disk as a power loss may leave it: what was synced, plus any subset of
// the writes since the last sync of the file. Writes count in 4,096-byte
// pages, each of which may or may not have reached the device.
class PowerLossModel {
 public:
  explicit PowerLossModel(std::vector<uint8_t> Durable) : FDurable(std::move(Durable)) {}

  struct Unit {
    bool Truncate = false;
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
  };

  // Applies one recorded operation; the states possible right after it.
  void Apply(const RecordedOp& Op) {
    if (Op.Kind == FileOperationKind::Sync) {
      for (const Unit& u : FPending) ApplyUnit(FDurable, u);
      FPending.clear();
    } else if (Op.Kind == FileOperationKind::Truncate) {
      FPending.push_back(Unit{true, Op.Offset, {}});
    } else if (Op.Kind == FileOperationKind::Write) {
      for (size_t at = 0; at < Op.Data.size(); at += 4096) {
        const size_t end = std::min(Op.Data.size(), at + 4096);
        FPending.push_back(Unit{false, Op.Offset + int64_t(at), {Op.Data.begin() + at, Op.Data.begin() + end}});
      }
    }
  }
  // Every subset of the pending units (sampled when there are many).
  template <typename Visit>
  void ForEachCrashState(Visit&& V) const {
    const size_t n = FPending.size();
    std::mt19937 random(7);
    const bool all = n <= 12;
    const uint64_t count = all ? (uint64_t(1) << n) : 4096;
    for (uint64_t k = 0; k < count; ++k) {
      std::vector<uint8_t> disk = FDurable;
      for (size_t i = 0; i < n; ++i) {
        const bool kept = all ? ((k >> i) & 1) != 0 : (random() & 1) != 0;
        if (kept) ApplyUnit(disk, FPending[i]);
      }
      V(disk);
    }
  }

 private:
  static void ApplyUnit(std::vector<uint8_t>& Disk, const Unit& U) {
    if (U.Truncate) {
      Disk.resize(size_t(U.Offset), 0);
      return;
    }
    if (Disk.size() < size_t(U.Offset) + U.Bytes.size()) Disk.resize(size_t(U.Offset) + U.Bytes.size(), 0);
    std::copy(U.Bytes.begin(), U.Bytes.end(), Disk.begin() + U.Offset);
  }

  std::vector<uint8_t> FDurable;
  std::vector<Unit> FPending;

 public:
  // One crash state: the durable bytes and a random subset of the pending
  // units (each kept with probability one half).
  std::vector<uint8_t> Sample(std::mt19937& Random) const {
    std::vector<uint8_t> disk = FDurable;
    for (const Unit& u : FPending)
      if ((Random() & 1) != 0) ApplyUnit(disk, u);
    return disk;
  }
};

}  // namespace wyv::teststorage
