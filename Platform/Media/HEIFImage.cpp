/*
 * Encodes RGBA pictures as HEIF with HEVC and decodes HEIF to RGBA, both through libheif, which
 * may not be installed. encode and write report failure by throwing, decode and load by returning
 * nullopt. Before libheif parses a file, decode has declaresOnlyWhatFits walk its boxes and hold
 * the sizes it declares to ImageCodec's limits. libheif's objects are held by unique_ptrs whose
 * deleters go through library(), so MediaLibraries::heif() must have been seen non-null before any
 * of them is made.
 */
#include "Platform/Media/HEIFImage.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Media/MediaLibraries.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::HEIFImage {

namespace {

    // Called only once the library has been found.
    const MediaLibraries::HEIF& library()
    {
        return *MediaLibraries::heif();
    }

    struct ContextFree {
        void operator()(heif_context* c) const { library().heif_context_free(c); }
    };
    struct ImageFree {
        void operator()(heif_image* i) const { library().heif_image_release(i); }
    };
    struct HandleFree {
        void operator()(heif_image_handle* h) const { library().heif_image_handle_release(h); }
    };
    struct EncoderFree {
        void operator()(heif_encoder* e) const { library().heif_encoder_release(e); }
    };
    using Context = std::unique_ptr<heif_context, ContextFree>;
    using Image = std::unique_ptr<heif_image, ImageFree>;
    using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
    using Encoder = std::unique_ptr<heif_encoder, EncoderFree>;

    // Turns a libheif error into an exception; step completes the sentence, as in "The picture
    // couldn't be encoded: ...". Objects already held by a unique_ptr are released as it unwinds.
    void check(heif_error error, const char* step)
    {
        if (error.code != heif_error_Ok)
            throw HEIFError(std::string("The picture couldn't be ") + step + ": "
                + (error.message ? error.message : "unknown error") + ".");
    }

    // A run of a HEIF file's bytes, read big-endian; a read past its end fails the whole survey.
    struct Bytes {
        // at never exceeds data.size(), so the subtraction in read can't wrap.
        std::span<const uint8_t> data;
        size_t at = 0;
        bool failed = false;

        // Returns 0 on failure, so a caller may read several fields and test failed once
        // afterwards. A size of 0 consumes nothing and gives 0, which iloc's optional fields rely
        // on. Beyond 8 bytes only the last 8 remain in the value.
        uint64_t read(size_t size)
        {
            if (size > data.size() - at) {
                failed = true;
                at = data.size();
                return 0;
            }
            uint64_t value = 0;
            for (size_t index = 0; index < size; ++index)
                value = value << 8 | data[at++];
            return value;
        }
        bool done() const { return failed || at >= data.size(); }
    };

    // body is a view into the bytes given to boxesIn, without the box's header, and is valid only
    // as long as they are.
    struct Box {
        std::string type;
        std::span<const uint8_t> body;
    };

    // The whole boxes one after another in `bytes`, up to one that runs past the end: libheif
    // reads a file with trailing bytes of no box, as a fuzzer's files have.
    std::vector<Box> boxesIn(std::span<const uint8_t> bytes)
    {
        std::vector<Box> boxes;
        Bytes reader { bytes };
        while (!reader.done()) {
            size_t start = reader.at;
            uint64_t size = reader.read(4);
            uint64_t type = reader.read(4);
            // A size of 1 means that the real size follows in 8 bytes, and 0 that the box runs to
            // the end of its container. A plain header is thus 8 bytes long and an extended one
            // 16.
            if (size == 1)
                size = reader.read(8);
            else if (size == 0)
                size = bytes.size() - start;
            size_t header = reader.at - start;
            // size counts the header too, so a smaller one is malformed. Refusing it also keeps
            // the loop moving: each round advances by at least 8 bytes.
            if (reader.failed || size < header || size > bytes.size() - start)
                break;
            std::string name;
            for (int shift = 24; shift >= 0; shift -= 8)
                name.push_back(char((type >> shift) & 0xFF));
            boxes.push_back({ name, bytes.subspan(start + header, size - header) });
            reader.at = start + size;
        }
        return boxes;
    }

    // Gives the first box of that type, or null. The pointer goes into the caller's vector, which
    // therefore has to be kept in a variable while the box is used.
    const Box* find(const std::vector<Box>& boxes, std::string_view type)
    {
        auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
        return found == boxes.end() ? nullptr : &*found;
    }

    constexpr size_t maximumTiles = 1024;

    // Whether libheif may be let at the file: libheif 1.15 holds each coded picture to the side
    // limit it is given, but takes a grid's or an overlay's canvas as written and allocates it
    // whole, so a few hundred bytes could make it fill gigabytes. Every declared size (each item's
    // ispe, each grid's and overlay's canvas) must fit ImageCodec's limits, and a grid may have at
    // most maximumTiles tiles. False for a file whose items can't be read this far; libheif
    // couldn't read such a file either.
    bool declaresOnlyWhatFits(std::span<const uint8_t> file)
    {
        auto top = boxesIn(file);
        const Box* metaBox = find(top, "meta");
        if (!metaBox || metaBox->body.size() < 4)
            return false;
        // meta starts with 4 bytes of version and flags, ahead of the boxes it contains; ispe
        // below does too.
        auto meta = boxesIn(metaBox->body.subspan(4));

        if (const Box* iprp = find(meta, "iprp")) {
            auto properties = boxesIn(iprp->body);
            const Box* ipco = find(properties, "ipco");
            // A missing ipco counts as one without properties.
            for (const Box& property : ipco ? boxesIn(ipco->body) : std::vector<Box>()) {
                if (property.type != "ispe")
                    continue;
                Bytes ispe { property.body };
                ispe.read(4);
                uint64_t width = ispe.read(4), height = ispe.read(4);
                if (ispe.failed || !ImageCodec::fitsLimits(width, height))
                    return false;
            }
        }

        // The items made from others, whose canvas is in their data.
        std::map<uint32_t, std::string> derived;
        if (const Box* iinf = find(meta, "iinf")) {
            Bytes header { iinf->body };
            uint64_t version = header.read(1);
            header.read(3);
            // The count is read only to get past it: the entries are found by walking the boxes
            // that follow. Version 0 stores it in 2 bytes, later versions in 4.
            header.read(version == 0 ? 2 : 4); // the entry count
            if (header.failed)
                return false;
            for (const Box& entry : boxesIn(iinf->body.subspan(header.at))) {
                if (entry.type != "infe")
                    continue;
                Bytes infe { entry.body };
                uint64_t version = infe.read(1);
                infe.read(3);
                // Entries before version 2 carry no four-letter item type, so they can't name a
                // grid or an overlay.
                if (version < 2)
                    continue;
                // Version 2 has 2-byte item numbers and version 3 has 4-byte ones. The 2 bytes
                // skipped next are the protection index.
                auto id = uint32_t(infe.read(version == 2 ? 2 : 4));
                infe.read(2);
                uint64_t type = infe.read(4);
                if (infe.failed)
                    return false;
                if (type == 0x67726964 /* grid */ || type == 0x696F766C /* iovl */)
                    derived[id] = type == 0x67726964 ? "grid" : "iovl";
            }
        }
        // Without grids or overlays the ispe sizes checked above are the only ones to hold to the
        // limits, so iloc needn't be read.
        if (derived.empty())
            return true;

        // Where each derived item's data is: iloc's extents, in the file or in idat.
        const Box* iloc = find(meta, "iloc");
        const Box* idat = find(meta, "idat");
        if (!iloc)
            return false;
        std::map<uint32_t, std::vector<uint8_t>> data;
        Bytes locations { iloc->body };
        uint64_t version = locations.read(1);
        locations.read(3);
        uint64_t sizes = locations.read(2);
        // Each 4 bits give the width in bytes of one field: 0x4400 means 4-byte offsets, 4-byte
        // lengths and no base offset. The last 4 bits are an index width only in versions 1 and 2.
        size_t offsetSize = (sizes >> 12) & 0xF, lengthSize = (sizes >> 8) & 0xF, baseSize = (sizes >> 4) & 0xF;
        size_t indexSize = version == 1 || version == 2 ? sizes & 0xF : 0;
        uint64_t itemCount = locations.read(version < 2 ? 2 : 4);
        // itemCount comes from the file and may be huge, but each item takes at least 6 bytes, so
        // the loop ends with a failed read soon after the box does.
        for (uint64_t item = 0; item < itemCount && !locations.failed; ++item) {
            auto id = uint32_t(locations.read(version < 2 ? 2 : 4));
            // Tells what the offsets count from: 0 is the file, 1 the body of idat. A derived item
            // using any other method is refused below.
            uint64_t method = version == 1 || version == 2 ? locations.read(2) & 0xF : 0;
            locations.read(2);
            uint64_t base = locations.read(baseSize);
            uint64_t extents = locations.read(2);
            // libheif reads far fewer; this bounds the loop when the extents' fields take no bytes.
            if (extents > 1024)
                return false;
            // Items of no interest are still read field by field, because the next item starts
            // only where their extents end.
            bool wanted = derived.contains(id);
            for (uint64_t extent = 0; extent < extents && !locations.failed; ++extent) {
                locations.read(indexSize);
                uint64_t offset = locations.read(offsetSize), length = locations.read(lengthSize);
                if (!wanted || locations.failed)
                    continue;
                std::span<const uint8_t> source;
                if (method == 0)
                    source = file;
                else if (method == 1 && idat)
                    source = idat->body;
                else
                    return false;
                uint64_t start = base + offset;
                // The sum of base and offset has wrapped around if it is smaller than base. A
                // start equal to the source's size is allowed and yields no bytes.
                if (start < base || start > source.size())
                    return false;
                // A length of 0 means up to the end of the source, and a longer one than the
                // source holds is cut there.
                if (length == 0 || length > source.size() - start)
                    length = source.size() - start;
                // A grid's or overlay's description is a few bytes; its head is all that is read here.
                auto& bytes = data[id];
                // Keeps at most 64 bytes an item over all its extents: with 50 already held, the
                // next extent adds at most 14. The fields read below end after 12 bytes for a grid
                // and 18 for an overlay.
                length = std::min<uint64_t>(length, 64 - std::min<size_t>(bytes.size(), 64));
                bytes.insert(bytes.end(), source.begin() + start, source.begin() + start + length);
            }
        }
        if (locations.failed)
            return false;

        for (const auto& [id, type] : derived) {
            // A derived item for which iloc gave no extent has no canvas to check, so the file is
            // refused.
            auto found = data.find(id);
            if (found == data.end())
                return false;
            Bytes description { found->second };
            description.read(1);
            uint64_t flags = description.read(1);
            uint64_t tiles = 1;
            // Rows and columns are stored less one, so bytes 3 and 4 mean 4 x 5 = 20 tiles. The
            // two reads may run in either order, which leaves the product the same.
            if (type == "grid")
                tiles = (description.read(1) + 1) * (description.read(1) + 1);
            else
                description.read(8); // the canvas's fill colour
            // The lowest flag bit chooses between 4-byte and 2-byte canvas sides.
            size_t field = flags & 1 ? 4 : 2;
            uint64_t width = description.read(field), height = description.read(field);
            // Two bytes can ask for up to 256 x 256 = 65536 tiles; 32 x 32 is just allowed.
            if (description.failed || tiles > maximumTiles || !ImageCodec::fitsLimits(width, height))
                return false;
        }
        return true;
    }

    // libheif may hand over the file in several pieces, so each is appended. userdata is the
    // string that encode passes to heif_context_write.
    heif_error collect(heif_context*, const void* data, size_t size, void* userdata)
    {
        static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
        return { heif_error_Ok, heif_suberror_Unspecified, "" };
    }

}

bool canEncode()
{
    if (!MediaLibraries::heif())
        return false;
    // One slot is enough, as only whether there is an HEVC encoder matters, not which.
    const heif_encoder_descriptor* found[1] = {};
    return library().heif_context_get_encoder_descriptors(nullptr, heif_compression_HEVC, nullptr, found, 1) > 0;
}

std::string encode(const RGBAImage& image, double quality)
{
    // Extra bytes after the last pixel are accepted and left unread; too few would make the copy
    // below run past the buffer.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * size_t(image.height) * 4)
        throw HEIFError("The picture is empty.");
    if (!MediaLibraries::heif())
        throw HEIFError("The picture couldn't be encoded: libheif isn't installed.");
    Context context(library().heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(library().heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoded");
    // Taken over only after check has passed. Being declared after context, the encoder is
    // released before it.
    Encoder encoder(rawEncoder);
    heif_image* rawImage = nullptr;
    check(library().heif_image_create(
              image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage),
        "made");
    Image picture(rawImage);
    check(
        library().heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width, image.height, 8), "made");
    int stride = 0;
    uint8_t* plane = library().heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y) {
        // Rows in libheif's plane are stride bytes apart, which may be more than width x 3.
        uint8_t* row = plane + size_t(y) * size_t(stride);
        // Copies red, green and blue and leaves out alpha, so a transparent pixel is encoded with
        // whatever colour it holds.
        for (int x = 0; x < image.width; ++x)
            std::memcpy(row + size_t(x) * 3, image.pixel(x, y), 3);
    }
    // Quality outside 0 to 1 is pulled to the nearer end, then rounded to a whole percent: 0.666
    // gives 67.1, cut to 67.
    int percent = int(std::clamp(quality, 0.0, 1.0) * 100 + 0.5);
    check(library().heif_encoder_set_lossy_quality(encoder.get(), percent), "encoded");
    check(library().heif_encoder_set_logging_level(encoder.get(), 0), "encoded");
    check(
        library().heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, nullptr), "encoded");
    std::string bytes;
    heif_writer writer { 1, collect };
    check(library().heif_context_write(context.get(), &writer, &bytes), "written");
    return bytes;
}

void write(const RGBAImage& image, const std::filesystem::path& file, double quality)
{
    // The picture is encoded completely before the file is touched, so a failed encode leaves an
    // existing file as it was.
    auto bytes = encode(image, quality);
    FileIO::writeAtomically(file, bytes);
}

std::optional<RGBAImage> decode(std::span<const uint8_t> bytes)
{
    // The library's presence is tested before library() is used. The file type shows in the first
    // bytes, so at most 64 are passed, which also keeps the length within an int.
    if (bytes.size() < 12 || !MediaLibraries::heif()
        || library().heif_check_filetype(bytes.data(), int(std::min<size_t>(bytes.size(), 64))) == heif_filetype_no)
        return std::nullopt;
    if (!declaresOnlyWhatFits(bytes))
        return std::nullopt;
    Context context(library().heif_context_alloc());
    // libheif refuses a side of this limit or more, in what the file declares and in what it codes.
    library().heif_context_set_maximum_image_size_limit(context.get(), ImageCodec::maximumSide + 1);
    // The context keeps referring to the caller's bytes instead of copying them, so they must stay
    // in place until it is freed at the end of this function.
    if (library().heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (library().heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    Handle handle(rawHandle);
    int width = library().heif_image_handle_get_width(handle.get());
    int height = library().heif_image_handle_get_height(handle.get());
    // The primary image's own size is held to the limits once more, before its pixels are decoded.
    if (width <= 0 || height <= 0 || !ImageCodec::fitsLimits(uint64_t(width), uint64_t(height)))
        return std::nullopt;
    heif_image* rawImage = nullptr;
    if (library()
            .heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return std::nullopt;
    Image picture(rawImage);
    int stride = 0;
    const uint8_t* plane = library().heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    // The size is taken again from the decoded picture, because the copy below must match the
    // plane it reads.
    width = library().heif_image_get_width(picture.get(), heif_channel_interleaved);
    height = library().heif_image_get_height(picture.get(), heif_channel_interleaved);
    // A stride shorter than a row of RGBA would make the copy read into the next row, and past the
    // plane at the last one.
    if (!plane || width <= 0 || height <= 0 || stride < width * 4)
        return std::nullopt;
    RGBAImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(size_t(width) * size_t(height) * 4);
    // Copied row by row, as the plane may have padding between rows while RGBAImage has none.
    for (int y = 0; y < height; ++y)
        std::memcpy(result.pixel(0, y), plane + size_t(y) * size_t(stride), size_t(width) * 4);
    return result;
}

std::optional<RGBAImage> load(const std::filesystem::path& file)
{
    try {
        auto bytes = FileIO::read(file, ImageCodec::maximumFileBytes);
        // decode only borrows these bytes, which live until it has returned. A file that can't be
        // read ends in the same nullopt as one that isn't HEIF.
        return decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}
