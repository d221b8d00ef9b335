#include "mediaserver/vod/ZOVCacheValidators.h"

#include <sys/stat.h>

#include "mediaserver/ZOVRevision.h"
#include "util/md5.h"

namespace {

ZOVFileIdentity identityOf(const struct stat& facts) {
    ZOVFileIdentity identity;
    identity.known = true;
    identity.device = static_cast<uint64_t>(facts.st_dev);
    identity.inode = static_cast<uint64_t>(facts.st_ino);
    identity.size = static_cast<uint64_t>(facts.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(facts.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(facts.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

ZOVFileIdentity ZOVFileIdentity::of(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? identityOf(facts) : ZOVFileIdentity();
}

ZOVFileIdentity ZOVFileIdentity::of(int fd) {
    struct stat facts {};
    return fd >= 0 && ::fstat(fd, &facts) == 0 ? identityOf(facts) : ZOVFileIdentity();
}

bool ZOVFileIdentity::operator==(const ZOVFileIdentity& other) const {
    return known == other.known && device == other.device && inode == other.inode &&
           size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

Network::Validators ZOVCacheValidators::make(const ZOVFileIdentity& file, const std::string& part,
                                             const std::string& revision) {
    Network::Validators validators;
    if (!file.known) {
        return validators;
    }
    // A digest rather than the numbers themselves: the tag names the version exactly
    // without telling clients the file's inode or device.
    const std::string facts =
        std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
        std::to_string(file.size) + ":" + std::to_string(file.modifiedSeconds) + "." +
        std::to_string(file.modifiedNanoseconds) + "/" + part + "/" + revision;
    validators.etag = "\"" + MD5(facts).hexdigest() + "\"";
    validators.lastModified = file.modifiedSeconds;
    return validators;
}

bool ZOVCacheValidators::answer(const Network::IHttpRequest& request, const ZOVFileIdentity& file,
                                const std::string& part, const ZOVCachePolicy& policy,
                                Network::Reply& reply) {
    const Network::Validators validators =
        make(file, part, policy.revision.empty() ? MEDIASERVER_GIT_REVISION : policy.revision);
    if (validators.etag.empty()) {
        return false;
    }
    reply.Header("ETag", validators.etag);
    reply.Header("Last-Modified", Network::FormatHttpDate(validators.lastModified));
    reply.Header("Cache-Control", "public, max-age=" + std::to_string(policy.maxAgeSeconds));
    if (!Network::IsNotModified(request, validators)) {
        return false;
    }
    reply.status = 304;
    return true;
}
