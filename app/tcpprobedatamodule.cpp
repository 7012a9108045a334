/*
 * Tries a plain TCP connection to the given address and turns the outcome into a message for the
 * caller. Both outcomes return false; the text tells whether the port could not be reached or was
 * reached without a session being opened. The socket lives only within the call, so nothing is
 * carried over from one test to the next.
 */
#include "app/tcpprobedatamodule.h"

#include <QString>
#include <QTcpSocket>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvformat.h"

namespace wyv {

namespace {

// The socket error numbers the engine reports.
int32_t SocketErrorNumber(QAbstractSocket::SocketError Error) {
  switch (Error) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::NetworkError: return 10051;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    // Errors without a case of their own share this number.
    default: return 10065;
  }
}

std::u16string ToU16(const QString& Text) { return Text.toStdU16String(); }

}  // namespace

bool TTcpProbeDataModule::ConnectToServer(std::u16string_view ServerIPAddress,
                                          std::u16string& ErrorMessage) {
  const QString Address = QString::fromStdU16String(std::u16string(ServerIPAddress));
  QTcpSocket Socket;
  Socket.connectToHost(Address, FPort);
  // Blocks the calling thread until the connection stands, fails or times out, by default after
  // 15000 ms.
  if (!Socket.waitForConnected(FConnectionTimeoutMs)) {
    const QAbstractSocket::SocketError Error = Socket.error();
    // This inner text becomes the second value of the message below; a refused connection, for
    // instance, carries the number 10061.
    const std::u16string SocketText = FormatPlaceholders(
        u"Socket error: %s (%s), on API '%s'",
        {ToU16(Socket.errorString()), IntegerToString(SocketErrorNumber(Error)), u"connect"});
    ErrorMessage = ErrorDisplayText(
        1100, FormatPlaceholders(u"A connection to the server at '%s' cannot be established ('%s')",
                                 {ServerIPAddress, SocketText}));
    return false;
  }
  // Closes at once without a closing handshake, as no data was sent.
  Socket.abort();
  ErrorMessage = FormatPlaceholders(
      u"The server at '%s' accepts connections on port %s, but this build of the tool cannot "
      u"open a remote session yet",
      {ServerIPAddress, IntegerToString(FPort)});
  return false;
}

std::unique_ptr<IReachDataModule> CreateReachDataModule() {
  return std::make_unique<TTcpProbeDataModule>();
}

}  // namespace wyv
