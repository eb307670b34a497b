/*
 * Creates a download's target file and carries a transfer across redirects. Each redirect yields a
 * new request with a higher count, so the limit holds only when the next redirect is followed from
 * that copy and not from the first request.
 */
#include "Services/Network/DataTransferRequest.h"

#include "Services/Network/HttpRequest.h"
#include "Services/Network/RequestUrls.h"

#include <fcntl.h>
#include <unistd.h>

namespace network {

std::shared_ptr<const ReservedFile> ReservedFile::create(const std::string& path)
{
    // O_EXCL makes an existing name fail instead of being truncated or reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? nullptr : std::make_shared<const ReservedFile>(fd);
}

ReservedFile::~ReservedFile()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

DataTransferRequest::DataTransferRequest(std::string remoteUri_, std::string localPath_, ProgressCallback progress_,
                                         std::chrono::seconds timeout_)
    : remoteUri(std::move(remoteUri_))
    , localPath(std::move(localPath_))
    , progress(std::move(progress_))
    , timeout(timeout_)
    , cancellationId(dovra::guid::generate())
{
}

DataTransferRequest::DataTransferRequest(std::string remoteUri_, HeaderMap headers_, std::chrono::seconds timeout_)
    : remoteUri(std::move(remoteUri_))
    , timeout(timeout_)
    , headers(std::move(headers_))
    , cancellationId(dovra::guid::generate())
{
}

DataTransferRequest DataTransferRequest::followRedirect(const std::string& location) const
{
    // The copy keeps cancellationId and shares reservedFile and uploadData, so the redirected
    // transfer still writes through the same descriptor.
    DataTransferRequest redirected(*this);
    if (++redirected.redirectCount > kMaxRedirects) {
        throw too_many_redirects_exception("Too many redirects in data transfer request");
    }
    redirected.remoteUri = urls::resolveLocation(urls::baseOf(remoteUri), location);
    // A caller's credentials were meant for the origin it named, not for wherever a server sends
    // the transfer next (a plain-http address included).
    if (urls::originOf(redirected.remoteUri) != urls::originOf(remoteUri)) {
        // The comparison is with the previous hop. Later copies start from this one, so a dropped
        // header does not return if a further redirect leads back to the first origin.
        removeHeader(redirected.headers, "Authorization");
    }
    return redirected;
}

std::string DataTransferRequest::describeUri() const
{
    if (!logRemoteUri) {
        return "Not logging uri for data transfer request";
    }
    return "remoteUri: " + urls::withoutUserInfo(remoteUri);
}

} // namespace network
