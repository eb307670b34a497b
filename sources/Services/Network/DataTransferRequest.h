#pragma once

#include "Services/Network/RestRequest.h"
#include "Utilities/Guid.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace network {

// A download's target file as its caller created it: for the caller alone (0600), never over an
// existing name or through a link. The download writes through this descriptor and never opens
// the name again, so whatever is put at the name meanwhile (a FIFO, a link) is not written. The
// descriptor closes with the last copy.
class ReservedFile {
public:
    // Creates `path` (O_CREAT|O_EXCL|O_NOFOLLOW) open for writing; null, with errno set, when
    // something is at that name already or the folder refuses it.
    static std::shared_ptr<const ReservedFile> create(const std::string& path);

    explicit ReservedFile(int fd) noexcept : mFd(fd) {}
    ~ReservedFile();
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;

    int fd() const noexcept { return mFd; }

private:
    const int mFd;
};

// One download or upload of content. Texts are UTF-8.
struct DataTransferRequest {
    // Bytes moved so far.
    using ProgressCallback = std::function<void(uint64_t transferred)>;

    DataTransferRequest(std::string remoteUri, std::string localPath, ProgressCallback progress,
                        std::chrono::seconds timeout);
    DataTransferRequest(std::string remoteUri, HeaderMap headers, std::chrono::seconds timeout);

    static constexpr uint32_t kMaxRedirects = 5;

    // Absolute URL of the content; never empty.
    std::string remoteUri;
    std::shared_ptr<const std::vector<uint8_t>> uploadData;
    std::string localPath;
    // Downloads to a file: the file the caller reserved at localPath. Without it the download
    // opens localPath itself (and refuses anything there that is not a regular file).
    std::shared_ptr<const ReservedFile> reservedFile;
    ProgressCallback progress;
    std::chrono::seconds timeout{0};
    HeaderMap headers;
    int32_t tokenType = 0;
    bool validateCertificates = true;
    bool useSharedClient = true;
    bool proxyPromptEligible = true;
    // Download addresses are often pre-signed storage URLs whose query is a credential, so they
    // stay out of the log unless the caller asks for them.
    bool logRemoteUri = false;
    // Uploads: when above 0, one request sends at most this many bytes.
    uint32_t chunkSize = 0;
    uint32_t redirectCount = 0;
    bool requestCompressedResponse = false;
    dovra::guid cancellationId;

    bool isChunked() const { return chunkSize > 0; }

    // A copy aimed at a server's "location"; this request is left as it is. The copy has no
    // "Authorization" header when the location is on another origin. The sixth redirect throws
    // too_many_redirects_exception.
    DataTransferRequest followRedirect(const std::string& location) const;

    // What stands for the address in log messages; never carries user information.
    std::string describeUri() const;
};

} // namespace network
