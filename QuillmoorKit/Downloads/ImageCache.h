#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Downloads/PartialDownload.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct CachedImage {
    std::filesystem::path url;
    int64_t sizeBytes = 0;
    std::optional<Date> modified;
    bool operator==(const CachedImage&) const = default;
};

// The shared folder of downloaded installer and restore images. A plain value: the folder's
// contents are its only state, keyed by file name.
struct ImageCache {
    std::filesystem::path root;

    // The image cache in the user's cache folder.
    static ImageCache standard();

    static std::string fileName(const std::string& remoteURL);
    std::filesystem::path fileURL(const std::string& remoteURL) const { return root / fileName(remoteURL); }
    std::filesystem::path partialURL(const std::string& remoteURL) const
    {
        return root / (fileName(remoteURL) + ".download");
    }
    std::filesystem::path sidecarURL(const std::string& remoteURL) const
    {
        return root / (fileName(remoteURL) + ".download.json");
    }

    void createDirectory() const;
    std::optional<std::filesystem::path> cachedFile(const std::string& remoteURL) const;
    int64_t partialSize(const std::string& remoteURL) const;
    std::optional<PartialDownloadInfo> partialInfo(const std::string& remoteURL) const;
    void savePartialInfo(const PartialDownloadInfo& info) const;
    // Moves the unfinished file into place, replacing an older image of that name.
    std::filesystem::path finishPartial(const std::string& remoteURL) const;
    // Deletes the image, the unfinished file and the sidecar; never fails.
    void discardPartial(const std::string& remoteURL) const;
    // Finished .iso and .ipsw images, newest first.
    std::vector<CachedImage> images() const;
};

}
