// A stand-in for the optimizer tools in the child-process tests, steered by $TAMSEL_FAKE_TOOL.
//
// The variable holds comma-separated actions, done in order:
//   log=PATH      write every argument (argv[0] first) to PATH, one per line
//   stdin         exit 9 unless standard input is at its end (it should be /dev/null)
//   png=N         write an N-byte file with a PNG signature and an IEND chunk to the last argument
//   jpeg=N        write an N-byte file from SOI to EOI to the last argument
//   bytes=N       write N bytes of 'x' to the last argument
//   leftover      create jpegoptim's own scratch name beside the last argument
//   hang          sleep until killed
//   crash         abort
//   exit=N        exit with status N (the default is 0)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void WriteSized(const char* path, const std::string& head, const std::string& tail, long size) {
    std::string body = head;
    if (size > static_cast<long>(head.size() + tail.size()))
        body.append(static_cast<size_t>(size) - head.size() - tail.size(), 'x');
    body += tail;
    body.resize(static_cast<size_t>(size), 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
}

}  // namespace

int main(int argc, char** argv) {
    const char* script = std::getenv("TAMSEL_FAKE_TOOL");
    std::string actions = script ? script : "";
    const char* last = argc > 1 ? argv[argc - 1] : "";
    int status = 0;
    size_t start = 0;
    while (start <= actions.size()) {
        size_t comma = actions.find(',', start);
        std::string action =
            actions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? actions.size() + 1 : comma + 1;
        std::string name = action.substr(0, action.find('='));
        std::string value =
            action.find('=') == std::string::npos ? "" : action.substr(name.size() + 1);
        if (name == "log") {
            std::ofstream out(value, std::ios::trunc);
            for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
        } else if (name == "stdin") {
            char c;
            if (read(STDIN_FILENO, &c, 1) != 0) return 9;
        } else if (name == "png") {
            WriteSized(last, std::string("\x89PNG\r\n\x1a\n", 8),
                       std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12), std::atol(value.c_str()));
        } else if (name == "jpeg") {
            WriteSized(last, "\xff\xd8\xff", "\xff\xd9", std::atol(value.c_str()));
        } else if (name == "bytes") {
            WriteSized(last, "", "", std::atol(value.c_str()));
        } else if (name == "leftover") {
            std::string folder = last;
            folder = folder.substr(0, folder.rfind('/') + 1);
            std::ofstream(folder + "jpegoptim-" + std::to_string(getuid()) + "-" +
                          std::to_string(getpid()) + ".AbC123.tmp")
                << "partial";
        } else if (name == "hang") {
            for (;;) pause();
        } else if (name == "crash") {
            std::abort();
        } else if (name == "exit") {
            status = std::atoi(value.c_str());
        }
    }
    return status;
}
