// The engine's entry: one request in, one output file (or a reason) out.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "encode/encoder.h"
#include "encode/writers.h"
#include "engine/internal.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/worker.h"

namespace tamsel {

namespace {

// Sizes as displayed: stored width and height swapped for orientations 5–8, and so are the
// resolutions of the two axes.
struct DisplayedSource {
    double width, height, horizontalDpi, verticalDpi;
};

DisplayedSource Displayed(const SourceHeader& info) {
    if (info.orientation >= 5)
        return {double(info.height), double(info.width), info.verticalDpi, info.horizontalDpi};
    return {double(info.width), double(info.height), info.horizontalDpi, info.verticalDpi};
}

Status CheckOutputSize(const Geometry& geometry, const EngineLimits& limits) {
    const uint64_t canvas = uint64_t{geometry.canvasWidth} * geometry.canvasHeight;
    const double drawn = geometry.rect.width * geometry.rect.height;
    if (canvas > limits.maxPixels || drawn > static_cast<double>(limits.maxPixels))
        return Status::Error("output too large: " + std::to_string(geometry.canvasWidth) + " × " +
                             std::to_string(geometry.canvasHeight) +
                             " pixels exceeds the limit of " + std::to_string(limits.maxPixels));
    return Status::Ok();
}

// The library's warnings (a tile that failed to decode, …) repeat what the failed conversion
// reports as its reason; they must not litter the terminal of the command-line tool.
void IgnoreLibraryWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// When the temporary folder has run out of room, that is the likely cause of a failure, whatever
// the library made of it.
std::string NoteFullTemporaryFolder(std::string reason) {
    constexpr uint64_t kRoomNeeded = 1 << 20;
    const std::filesystem::path folder = TemporaryDirectory();
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) == 0 &&
        uint64_t{space.f_bavail} * space.f_frsize < kRoomNeeded)
        return reason + " (the temporary folder " + folder.string() + " is full)";
    return reason;
}

// The image library reads a TIFF's XMP, IPTC and profile but not its camera, location and
// authorship tags: they travel with the pixels as an EXIF block, like a JPEG's. So do a camera
// RAW file's tags and XMP.
void AttachTiffExif(const engine::OpenedSource& source, vips::VImage& image) {
    if (source.raw) {
        image = image.copy();
        const std::string& exif = source.raw->exif;
        const std::string& xmp = source.raw->xmp;
        if (!exif.empty())
            vips_image_set_blob_copy(image.get_image(), VIPS_META_EXIF_NAME, exif.data(),
                                     exif.size());
        if (!xmp.empty())
            vips_image_set_blob_copy(image.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        return;
    }
    if (source.operation.rfind("tiffload", 0) != 0 || !source.fd) return;
    if (image.get_typeof(VIPS_META_EXIF_NAME) != 0) return;
    std::optional<encode::TiffTags> tags = encode::TiffTagsOfFile(source.fd.get());
    if (!tags || tags->empty()) return;
    const std::string block = encode::ExifBlock(*tags);
    image = image.copy();
    vips_image_set_blob_copy(image.get_image(), VIPS_META_EXIF_NAME, block.data(), block.size());
}

ConversionResult Failure(std::string reason) {
    ConversionResult result;
    result.error = std::move(reason);
    return result;
}

ConversionResult Convert(const ImageConversion& request) {
    Result<engine::OpenedSource> source = engine::OpenSource(request.sourceFileURL, request.limits);
    if (!source) return Failure(source.message());

    const int32_t requested = request.conversionOptions.outputType;
    const int32_t outputType =
        requested == output_type::kKeep
            ? ResolveKeptFormat(request.sourceFileURL, source->raw != nullptr).code
            : requested;
    const OutputFormat format = FormatForCode(outputType);
    if (format.saver == Saver::None)
        return Failure(std::string("cannot write ") + format.name + " files");

    const DisplayedSource shown = Displayed(source->info);
    Result<Geometry> geometry = PlanConversion(request.resizeOptions, shown.width, shown.height,
                                               shown.horizontalDpi, shown.verticalDpi);
    if (!geometry) return Failure(geometry.message());
    if (Status s = CheckOutputSize(*geometry, request.limits); !s) return Failure(s.message());

    Status written;
    std::filesystem::path writtenPath;
    engine::WriteOutcome outcome;
    try {
        engine::EncodeJob job;
        job.image = engine::BuildOutputImage(*source, *geometry, outputType,
                                             request.conversionOptions.rawDevelop != 0);
        if (request.conversionOptions.preserveMetadata) AttachTiffExif(*source, job.image);
        job.outputType = outputType;
        job.quality = request.conversionOptions.compressionQuality;
        job.preserveMetadata = request.conversionOptions.preserveMetadata != 0;
        job.withoutLocation = request.conversionOptions.withoutLocation != 0;
        job.colour = request.conversionOptions.outputColour;
        job.resolution = geometry->resolution;
        job.destination = request.outputFileURL;
        job.newName = request.newOutputName;
        job.attributes = request.fileAttributes;
        job.writtenPath = &writtenPath;
        job.maxBytes = request.conversionOptions.maxBytes;
        job.jpegOptimized = request.conversionOptions.jpegOptimized != 0;
        written = engine::WriteOutputImage(job, &outcome);
    } catch (const vips::VError& e) {
        written = Status::Error("cannot convert: " + engine::VipsMessage(e.what()));
    }
    if (!written) {
        // Pixels are decoded while the output is written, so a damaged source shows up as a
        // failed write. Say which it was.
        if (source->raw && source->raw->failure) return Failure(*source->raw->failure);
        if (std::optional<std::string> damage = engine::CheckSourceDecodes(*source)) {
            if (std::optional<std::string> explained =
                    engine::ExplainedFailure(*damage, &source->header))
                return Failure(*explained);
            return Failure("damaged image: " + *damage);
        }
        // Running out of memory while writing is no fault of the writer.
        if (std::optional<std::string> explained =
                engine::ExplainedFailure(written.message(), &source->header);
            explained && !explained->starts_with("format not supported"))
            return Failure(*explained);
        return Failure(written.message());
    }
    ConversionResult result;
    result.ok = true;
    result.writtenType = outputType;
    result.writtenPath = writtenPath.empty() ? request.outputFileURL : writtenPath;
    if (request.conversionOptions.maxBytes > 0) result.qualityUsed = outcome.quality;
    return result;
}

// The workers' fork server loads the image library and its modules once (which starts no
// thread), so that each worker only does what is its own: its temporary folder, the loaders'
// limits and blocks (InitializeEngine).
const bool g_preloadForWorkers = [] {
    RegisterWorkerPreparation([] { (void)VIPS_INIT("tamsel"); });
    return true;
}();

}  // namespace

Status InitializeEngine(const char* argv0) {
    (void)g_preloadForWorkers;
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [argv0] {
        // Scratch files of this program, of the image libraries and of the optimizers all go to
        // a private folder; without one (no writable temporary folder) to $TMPDIR as it is.
        (void)UsePrivateTemporaryDirectory();
        (void)engine::StrictJpegDecoding();
        if (Status started = engine::StartImageLibrary(argv0); !started) {
            failure = started.message();
            return;
        }
        // Every conversion stands alone: no operation results are kept between files, and no
        // file stays open after its conversion.
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, IgnoreLibraryWarning, nullptr);
        if (!std::getenv("VIPS_CONCURRENCY")) {
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            vips_concurrency_set(static_cast<int>(std::min(cores, 16u)));
        }
    });
    return failure.empty() ? Status::Ok() : Status::Error(failure);
}

void EndProcessWhenMemoryRunsOut() {
    g_log_set_handler(
        "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
            // GLib's allocators end the process on a failed allocation; other fatal errors go
            // on to abort as they would.
            if (message && std::strstr(message, "failed to allocate")) _exit(kWorkerOutOfMemory);
        },
        nullptr);
}

void SetImageOperationBlocked(const char* name, bool blocked) {
    if (!InitializeEngine()) return;
    vips_operation_block_set(name, blocked ? TRUE : FALSE);
}

ConversionResult PerformImageConversion(const ImageConversion& request) {
    if (request.sourceFileURL.empty()) return Failure("no source file given");
    if (request.outputFileURL.empty()) return Failure("no destination file given");
    if (Status s = InitializeEngine(); !s) return Failure(s.message());
    try {
        vips_error_clear();
        ConversionResult result = Convert(request);
        if (!result.ok) result.error = NoteFullTemporaryFolder(std::move(result.error));
        return result;
    } catch (const vips::VError& e) {
        return Failure("cannot convert: " + engine::VipsMessage(e.what()));
    } catch (const std::exception& e) {
        return Failure(std::string("cannot convert: ") + e.what());
    } catch (...) {
        return Failure("cannot convert: unexpected failure");
    }
}

ConversionResult ConvertImageFormatFromURL(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           const ImageConversion& request,
                                           const std::optional<AttributeSet>& attributes) {
    ImageConversion copy = request;
    copy.sourceFileURL = source;
    copy.outputFileURL = destination;
    copy.fileAttributes = attributes;
    return PerformImageConversion(copy);
}

Result<SourceHeader> ReadSourceHeader(const std::filesystem::path& file,
                                      const EngineLimits& limits) {
    if (Status s = InitializeEngine(); !s) return s;
    try {
        vips_error_clear();
        Result<engine::OpenedSource> source = engine::OpenSource(file, limits, true);
        if (!source)
            return Result<SourceHeader>::Error(NoteFullTemporaryFolder(source.message()),
                                               source.kind());
        SourceHeader info = source->info;
        info.facts = engine::PhotoFactsOf(*source);
        return info;
    } catch (const vips::VError& e) {
        return Result<SourceHeader>::Error("cannot read source: " + engine::VipsMessage(e.what()));
    } catch (const std::exception& e) {
        return Result<SourceHeader>::Error(std::string("cannot read source: ") + e.what());
    }
}

}  // namespace tamsel
