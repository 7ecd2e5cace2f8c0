#pragma once

// The service envelope and the text POST every named operation goes through. Routines report
// with a Boolean and a text; they never throw.

#include <string>

namespace service {

// Posts body to url and hands back the trimmed response text whatever the status code.
// False with reply = the failure in one sentence (transfer_error.h). 10 s to connect, 10 s
// without an answer, 30 s in all; a cancel (cancel.h) ends it at once.
bool HttpPostText(const std::string& url, const std::string& body, std::string& reply,
                  bool asynchronous = false);

// Wraps jsonStr in the service envelope and posts it. True when the POST completed (the reply
// may still report a failure in "result"); false with reply = the argument check's message or
// HttpPostText's failure text.
bool PostServiceRequest(const std::string& phoneNo, const std::string& userId,
                        const std::string& jsonStr, const std::string& methodName,
                        const std::string& sUrl, const std::string& tFrom, std::string& reply,
                        bool asynchronous = false);

// The envelope text as posted, for a POST_TIME given as "YYYY-MM-DD HH:NN:SS".
std::string BuildEnvelope(const std::string& phoneNo, const std::string& userId,
                          const std::string& jsonStr, const std::string& methodName,
                          const std::string& tFrom, const std::string& postTime);

// Local date and time as "YYYY-MM-DD HH:NN:SS".
std::string NowText();

}  // namespace service
