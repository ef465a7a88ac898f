/*
 * Translates system errno values into the link's error codes, which are the Windows Sockets
 * numbers declared beside them, and turns a code into the English text that a socket message
 * shows. fromErrno folds several errno values into one code where they mean the same failure to
 * the link, and returns the negated errno when it has no counterpart. text knows the link's own
 * codes 0..4 and the socket codes, and answers anything else, negated errno values included, with
 * one fallback sentence. For example, EADDRINUSE becomes 10048 (AddressInUse), whose text reads
 * "The specified address is already in use".
 */
#include "network/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace socketerror {

// A plain switch, so the result depends on nothing but `err`. errno values are positive, so the
// negated fallback never lands on one of the positive codes, and text() reads it as unknown.
int fromErrno(int err) {
    switch (err) {
    // No error stays 0, the value the socket keeps in m_lastError when nothing failed.
    case 0:
        return 0;
    // Both a refused permission and a denied access read as Access, so the user sees one message
    // for either.
    case EACCES:
    case EPERM:
        return Access;
    case EFAULT:
        return Fault;
    case EINVAL:
        return Invalid;
    // The per-process and the system-wide descriptor limits both mean no socket could be opened,
    // so they share TooManyFiles.
    case EMFILE:
    case ENFILE:
        return TooManyFiles;
    case EAGAIN:
        return WouldBlock;
    case EINPROGRESS:
        return WouldBlock; // a connect under way: what a non-blocking connect reports there
    case EALREADY:
        return Already;
    // A closed or wrong descriptor is reported the same way as a descriptor that is not a socket.
    case ENOTSOCK:
    case EBADF:
        return NotSocket;
    case EDESTADDRREQ:
        return DestinationRequired;
    case EMSGSIZE:
        return MessageSize;
    case EPROTOTYPE:
        return ProtocolType;
    case EPROTONOSUPPORT:
        return ProtocolNotSupported;
    case ESOCKTNOSUPPORT:
        return SocketTypeNotSupported;
    case EOPNOTSUPP:
        return OperationNotSupported;
    case EAFNOSUPPORT:
        return FamilyNotSupported;
    case EADDRINUSE:
        return AddressInUse;
    case EADDRNOTAVAIL:
        return AddressNotAvailable;
    case ENETDOWN:
        return NetworkDown;
    case ENETUNREACH:
        return NetworkUnreachable;
    case ENETRESET:
        return NetworkReset;
    case ECONNABORTED:
        return ConnectionAborted;
    case ECONNRESET:
    case EPIPE: // a send after the peer reset the connection
        return ConnectionReset;
    // Running out of memory and running out of buffer space are told alike, as NoBuffers.
    case ENOBUFS:
    case ENOMEM:
        return NoBuffers;
    case EISCONN:
        return isConnected;
    case ENOTCONN:
        return NotConnected;
    case ESHUTDOWN:
        return Shutdown;
    case ETIMEDOUT:
        return TimedOut;
    case ECONNREFUSED:
        return ConnectionRefused;
    case EHOSTUNREACH:
        return HostUnreachable;
    // Any other value, e.g. an errno of 1000 if it had no case above, gives -1000.
    default:
        return -err;
    }
}

// Maps a code to its sentence without the trailing " !" that reportError adds. Codes missing from
// the switch, negative ones included, fall through to the default text, so every int gets some
// sentence.
QString text(int code) {
    switch (code) {
    // The link's own codes 0..4 describe states of the link rather than system failures, so no
    // errno maps to them except 0.
    case ServerCannotConnect:
        return QStringLiteral("Servers are not able to 'Connect'");
    case NotInitialised:
        return QStringLiteral("Socket is not initialised");
    case NoClient:
        return QStringLiteral("Not connect to Client");
    case NoServer:
        return QStringLiteral("Not connect to Server");
    case NotAccepted:
        return QStringLiteral("Client not accepted by Server");
    case Access:
        return QStringLiteral(
            "The requested address is a broadcast address, but the appropriate flag was not set");
    case Fault:
        return QStringLiteral("The 'nSockAddrLen' argument is incorrect");
    case Invalid:
        return QStringLiteral("Invalid Parameter");
    case TooManyFiles:
        return QStringLiteral("No more file descriptors are available");
    case WouldBlock:
        return QStringLiteral("The socket is marked as nonblocking and the connection cannot be "
                              "completed immediately");
    case InProgress:
        return QStringLiteral("A blocking Windows Sockets call is in progress");
    case NotSocket:
        return QStringLiteral("The descriptor is not a socket");
    case DestinationRequired:
        return QStringLiteral("A destination address is required");
    case MessageSize:
        return QStringLiteral("The socket is of type SOCK_DGRAM, and the datagram is larger than "
                              "the maximum supported by the Windows Sockets implementation");
    case ProtocolType:
        return QStringLiteral("The specified port is the wrong type for this socket");
    case ProtocolNotSupported:
        return QStringLiteral("The specified port is not supported");
    case SocketTypeNotSupported:
        return QStringLiteral("The specified socket type is not supported in this address family");
    case OperationNotSupported:
        return QStringLiteral(
            "'MSG_OOB' was specified, but the socket is not of type 'SOCK_STREAM'");
    case FamilyNotSupported:
        return QStringLiteral("Addresses in the specified family cannot be used with this socket");
    case AddressInUse:
        return QStringLiteral("The specified address is already in use");
    case AddressNotAvailable:
        return QStringLiteral("The specified address is not available from the local machine");
    case NetworkDown:
        return QStringLiteral(
            "The Windows Sockets implementation detected that the network subsystem failed");
    case NetworkUnreachable:
        return QStringLiteral("The network cannot be reached from this host at this time");
    case NetworkReset:
        return QStringLiteral(
            "The connection must be reset because the Windows Sockets implementation dropped it");
    case ConnectionAborted:
        return QStringLiteral("The virtual circuit was aborted due to timeout or other failure");
    case ConnectionReset:
        return QStringLiteral("The virtual circuit was reset by the remote side");
    case NoBuffers:
        return QStringLiteral("No buffer space is available. The socket cannot be connected");
    case isConnected:
        return QStringLiteral("The socket is already connected");
    case NotConnected:
        return QStringLiteral("The socket is not connected");
    case Shutdown:
        return QStringLiteral("The socket has been shut down");
    case TimedOut:
        return QStringLiteral("Attempt to connect timed out without establishing a connection");
    case ConnectionRefused:
        return QStringLiteral("The attempt to connect was rejected");
    case 10093:
        return QStringLiteral("A successful 'AfxSocketInit' must occur before using this API");
    default:
        return QStringLiteral("An unknow error occured");
    }
}

} // namespace socketerror
