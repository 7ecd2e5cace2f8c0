#pragma once

// The file upload: a local file and its server-side path in a parcel, sent as the multipart
// field "WEB_Request" to a cloud server's upload service.

#include <string>

namespace service {

// Uploads localFile to url under the name serverFile. True when the POST completed, with
// reply = the trimmed response text whatever the status; false with reply = the error's
// message (transfer_error.h for transfer failures). 10 s to connect, 60 s without a byte, 10
// minutes in all; a cancel (cancel.h) ends it at once.
bool UploadFile(const std::string& url, const std::string& localFile, const std::string& serverFile,
                std::string& reply);

// "----" + eight upper-case hex digits of a random value below 2^31 - 1 + the time of day
// as hhnnsszzz + "_qb_boundary".
std::string MakeUploadBoundary();

}  // namespace service
