// The one file reader. Input: the first two bytes pick a limit (0 to 65535 bytes), the rest is
// the file's content, written to a private temporary file. Properties: the file is read whole
// and exactly when it fits the limit, and is "too large" otherwise; a folder, a FIFO and a
// link to /dev/zero beside it are "not a regular file" and return at once.
#include "app/host/Files.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tandrel::fuzz::require;
namespace Files = tandrel::Files;
namespace fs = std::filesystem;

namespace {

// One folder for the whole run, with the special files made once.
const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tandrel-file-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        const fs::path made(pattern);
        fs::create_directory(made / "folder");
        ::mkfifo((made / "fifo").c_str(), 0600);
        fs::create_symlink("/dev/zero", made / "zero");
        return made;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t limit = static_cast<std::size_t>(data[0]) << 8 | data[1];
    const std::string_view content = tandrel::fuzz::text(data + 2, size - 2);
    const fs::path file = folder() / "input";
    require(Files::replace(file, content), "the private file is written");

    const Files::ReadResult read = Files::read(file, limit);
    if (content.size() <= limit) {
        require(read.ok() && *read == content, "a file within the limit is read exactly");
    } else {
        require(!read.ok() && read.error() == Files::ReadError::tooLarge,
                "a file past the limit is too large");
    }
    for (const char* special : {"folder", "fifo", "zero"}) {
        const Files::ReadResult other = Files::read(folder() / special, limit);
        require(!other.ok() && other.error() == Files::ReadError::notRegular,
                "folders, FIFOs and devices are not regular files");
    }
    return 0;
}
