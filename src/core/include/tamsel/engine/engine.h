// The conversion engine: one source file and one request in, one output file out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tamsel/batch/request.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/attributes.h"
#include "tamsel/util/photofacts.h"
#include "tamsel/util/status.h"

namespace tamsel {

/// Starts libvips once per process (idempotent, thread-safe). argv0 may be empty. Makes the
/// process's private temporary folder and points $TMPDIR at it, sets ImageMagick's limits and
/// policy up for when a file first needs it, and blocks the loaders the engine never uses: call it
/// at start, before other threads run (it changes the environment) and before anything else uses
/// ImageMagick.
Status InitializeEngine(const char* argv0 = nullptr);

/// For worker processes: an allocation the image library's base cannot make (it would abort)
/// ends the process with kWorkerOutOfMemory instead, which tells the run why its file failed.
void EndProcessWhenMemoryRunsOut();

/// Blocks (or unblocks) a libvips operation and every operation derived from it, process-wide,
/// e.g. "VipsForeignLoadWebp". For hardening the set of loaders, and for tests.
void SetImageOperationBlocked(const char* name, bool blocked);

/// Converts request.sourceFileURL into request.outputFileURL. The output is written to a
/// temporary file beside it and renamed into place only when complete, so a failure leaves the
/// destination as it was. Never throws.
ConversionResult PerformImageConversion(const ImageConversion& request);

/// Copies the request, completes the copy with the two paths and the attribute set, and runs
/// PerformImageConversion on it. The caller's request is never changed.
ConversionResult ConvertImageFormatFromURL(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           const ImageConversion& request,
                                           const std::optional<AttributeSet>& attributes);

}  // namespace tamsel

namespace tamsel {

/// What a source's header says, read without decoding pixels.
struct SourceHeader {
    int width = 0;  ///< stored pixels
    int height = 0;
    int orientation = 1;  ///< 1–8; 1 when the file states none
    double horizontalDpi = 72.0;
    double verticalDpi = 72.0;
    bool hasResolution = false;  ///< the file states a resolution
    int bands = 0;
    std::string loader;     ///< the libvips loader that reads it, e.g. "jpegload_source"
    PhotoFacts facts = {};  ///< date taken, camera, lens and ISO, for names
};

/// Reads the header of a source opened by descriptor (never through the file-name option syntax),
/// refusing sources above limits.maxPixels. Fails for anything that is not a readable image.
Result<SourceHeader> ReadSourceHeader(const std::filesystem::path& file,
                                      const EngineLimits& limits = {});

/// The image libraries the engine runs on, with their versions, for an About box:
/// "libvips 8.14.1, libwebp 1.2.4".
std::string ImageLibraryVersions();

}  // namespace tamsel
