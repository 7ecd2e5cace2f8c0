#include "service/transfer_error.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "service/cancel.h"

namespace service {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Server {
    std::string host;
    std::string port;
};

Server ParseServer(const std::string& url) {
    Server server;
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) {
        return server;
    }
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        server.host = part;
        curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        server.port = part;
        curl_free(part);
    }
    return server;
}

// "10", "0.5", "1.25": the limits are set in milliseconds but read in seconds.
std::string Seconds(long ms) {
    std::string text = std::to_string(ms / 1000);
    long rest = ms % 1000;
    if (rest == 0) return text;
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0')
        fraction.pop_back();
    return text + "." + fraction;
}

// "1024 MB", "64 KB", "100 字节": the largest unit that divides the limit.
std::string SizeText(long long bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " 字节";
}

const char* ConnectCause(int osErrno) {
    switch (osErrno) {
        case ECONNREFUSED:
            return "连接被拒绝";
        case ENETUNREACH:
            return "网络不可达";
        case EHOSTUNREACH:
            return "主机不可达";
        case ETIMEDOUT:
            return "连接超时";
        case ECONNRESET:
            return "连接被重置";
        case EACCES:
        case EPERM:
            return "连接被禁止";
        case EADDRNOTAVAIL:
            return "本机地址不可用";
        default:
            return nullptr;
    }
}

}  // namespace

std::string ServerAddress(const std::string& url) {
    Server server = ParseServer(url);
    if (server.host.empty()) return {};
    return server.port.empty() ? server.host : server.host + ":" + server.port;
}

TransferFailure FailureOfCurlCode(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransferFailure::kUnknownHost;
        case CURLE_COULDNT_CONNECT:
            return TransferFailure::kCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return TransferFailure::kConnectTimeout;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2_STREAM:
            return TransferFailure::kConnectionLost;
        default:
            return TransferFailure::kOther;
    }
}

std::string TransferErrorText(const TransferError& error) {
    if (error.kind == TransferFailure::kCancelled) return kCancelledText;
    const std::string address = ServerAddress(error.url);
    // A Latin address is set off from the Chinese text by spaces.
    const std::string named = address.empty() ? "服务器" : "服务器 " + address;
    const std::string lead = address.empty() ? named : named + " ";
    const std::string seconds = Seconds(error.timeoutMs);
    std::string text;
    switch (error.kind) {
        case TransferFailure::kUnknownHost: {
            const std::string host = ParseServer(error.url).host;
            text = host.empty() ? "找不到服务器" : "找不到服务器 " + host;
            break;
        }
        case TransferFailure::kCannotConnect:
            text = "无法连接" + named;
            if (const char* cause = ConnectCause(error.osErrno)) {
                text += std::string("（") + cause + "）";
            }
            break;
        case TransferFailure::kConnectTimeout:
            text = "无法连接" + named + "（" + seconds + " 秒内未能连接）";
            break;
        case TransferFailure::kNoAnswer:
            text = lead + "在 " + seconds + " 秒内没有应答";
            break;
        case TransferFailure::kNoData:
            text = lead + "在 " + seconds + " 秒内没有传来数据";
            break;
        case TransferFailure::kDeadline:
            text = lead + "未能在 " + seconds + " 秒内完成请求";
            break;
        case TransferFailure::kConnectionLost:
            text = "与" + lead + "的连接中断";
            break;
        case TransferFailure::kTooLarge:
            text = lead + "的应答超过 " + SizeText(error.limitBytes);
            break;
        case TransferFailure::kCancelled:
        case TransferFailure::kOther:
            text = "访问" + lead + "失败";
            break;
    }
    if (!error.detail.empty()) text += "[" + error.detail + "]";
    return text;
}

FailureText SplitTransferDetail(const std::string& text) {
    const std::size_t open = text.rfind('[');
    if (open == std::string::npos || open == 0 || text.back() != ']') return {text, {}};
    const std::string inner = text.substr(open + 1, text.size() - open - 2);
    // libcurl speaks in English words.
    bool ascii = true, letter = false, space = false;
    for (unsigned char c : inner) {
        ascii = ascii && c >= 0x20 && c < 0x7f && c != ']';
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        space = space || c == ' ';
    }
    if (!(ascii && letter && space)) return {text, {}};
    // Only a sentence TransferErrorText writes hands its bracket to the detail; a server's
    // message ("保存失败[duplicate key value]") is shown whole, every character of it.
    static const std::regex kTransferSentence(
        "^(.*：)?(找不到服务器( [^ ]+)?"
        "|无法连接服务器( [^ ]+)?(（[^）]*）)?"
        "|服务器( [^ ]+)? ?(在 [0-9.]+ 秒内没有应答|在 [0-9.]+ 秒内没有传来数据"
        "|未能在 [0-9.]+ 秒内完成请求|的应答超过 [0-9]+ (MB|KB|字节))"
        "|与服务器( [^ ]+)? ?的连接中断"
        "|访问服务器( [^ ]+)? ?失败)$");
    const std::string sentence = text.substr(0, open);
    if (!std::regex_match(sentence, kTransferSentence)) return {text, {}};
    return {sentence, inner};
}

}  // namespace service
