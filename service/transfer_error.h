#pragma once

// A failed transfer as one sentence in plain Chinese that names the server and the cause, with
// libcurl's own message kept after it in square brackets for support.

#include <string>

namespace service {

enum class TransferFailure {
    kCancelled,       // the caller's cancel flag was set
    kUnknownHost,     // the host name does not resolve
    kCannotConnect,   // the connection attempt failed; osErrno says why
    kConnectTimeout,  // no connection within timeoutMs
    kNoAnswer,        // connected, then nothing moved for timeoutMs
    kNoData,          // a bulk transfer moved nothing for timeoutMs
    kDeadline,        // the whole request took longer than timeoutMs
    kConnectionLost,  // reset, closed early, or an empty reply
    kTooLarge,        // the reply body passed limitBytes
    kOther,
};

struct TransferError {
    TransferFailure kind = TransferFailure::kOther;
    std::string url;           // the address requested
    int osErrno = 0;           // the socket error behind kCannotConnect; 0 when unknown
    long timeoutMs = 0;        // the limit behind the time-out kinds
    std::string detail;        // libcurl's message; empty when it gave none
    long long limitBytes = 0;  // the limit behind kTooLarge
};

// "无法连接服务器 127.0.0.1:1880（连接被拒绝）[libcurl's message]" and the like; a cancel
// reads kCancelledText alone.
std::string TransferErrorText(const TransferError& error);

// A failure text taken apart: the sentence for the user and libcurl's message that
// TransferErrorText keeps in square brackets at its end ("" when the text carries none).
struct FailureText {
    std::string sentence;
    std::string detail;
};
FailureText SplitTransferDetail(const std::string& text);

// The failure a libcurl result code stands for. CURLE_OPERATION_TIMEDOUT counts as a connect
// time-out: HttpPost leaves libcurl no other limit to enforce.
TransferFailure FailureOfCurlCode(int curlCode);

// "host:port" of url, the port defaulting to the scheme's (http when the URL names none); ""
// when url names no host.
std::string ServerAddress(const std::string& url);

}  // namespace service
