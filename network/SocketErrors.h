#pragma once

#include <QString>

// Error codes of the link: the own codes 0..4 and the Windows Sockets numbers, so that the
// same failure reads the same on every platform and with a peer on another one.
namespace socketerror {
inline constexpr int ServerCannotConnect = 0;
inline constexpr int NotInitialised = 1;
inline constexpr int NoClient = 2;
inline constexpr int NoServer = 3;
inline constexpr int NotAccepted = 4;
inline constexpr int Access = 10013;
inline constexpr int Fault = 10014;
inline constexpr int Invalid = 10022;
inline constexpr int TooManyFiles = 10024;
inline constexpr int WouldBlock = 10035;
inline constexpr int InProgress = 10036;
inline constexpr int Already = 10037;
inline constexpr int NotSocket = 10038;
inline constexpr int DestinationRequired = 10039;
inline constexpr int MessageSize = 10040;
inline constexpr int ProtocolType = 10041;
inline constexpr int ProtocolNotSupported = 10043;
inline constexpr int SocketTypeNotSupported = 10044;
inline constexpr int OperationNotSupported = 10045;
inline constexpr int FamilyNotSupported = 10047;
inline constexpr int AddressInUse = 10048;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int NetworkDown = 10050;
inline constexpr int NetworkUnreachable = 10051;
inline constexpr int NetworkReset = 10052;
inline constexpr int ConnectionAborted = 10053;
inline constexpr int ConnectionReset = 10054;
inline constexpr int NoBuffers = 10055;
inline constexpr int isConnected = 10056;
inline constexpr int NotConnected = 10057;
inline constexpr int Shutdown = 10058;
inline constexpr int TimedOut = 10060;
inline constexpr int ConnectionRefused = 10061;
inline constexpr int HostUnreachable = 10065;

// The code of an errno value. Values without a counterpart give their negative, which reads
// as an unknown error.
int fromErrno(int err);
// The text of a code, without the " !" that a message adds.
QString text(int code);
} // namespace socketerror
