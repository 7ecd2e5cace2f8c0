#pragma once

// The file upload: a local file and its server-side path in a parcel, sent as the multipart
// field "WEB_Request" to a cloud server's upload service.

#include <string>

#include "platform/memory_stream.h"

namespace service {

// Uploads localFile to url under the name serverFile. True when the service answered with a
// 2xx status, with reply = the trimmed response text; false with reply = the error's message:
// a transfer failure (transfer_error.h), or the status code, its text and the body sent with
// it. 10 s to connect, 60 s without a byte, BulkTimeoutSec in all; a cancel (cancel.h) ends it
// at once.
bool UploadFile(const std::string& url, const std::string& localFile, const std::string& serverFile,
                std::string& reply);

// The parcel image the upload sends: localFile's bytes as "FileContent", then serverFile as
// "FileName". False with error set when the file cannot be read or packed.
bool BuildUploadImage(const std::string& localFile, const std::string& serverFile,
                      platform::MemoryStream& image, std::string& error);

// "----" + eight upper-case hex digits of a random value below 2^31 - 1 + the time of day
// as hhnnsszzz + "_qb_boundary".
std::string MakeUploadBoundary();

}  // namespace service
