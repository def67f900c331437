// A child program for the process runner tests. Usage: test_child <mode> [argument]
//   sleep-ms N      sleep N milliseconds, then exit 0
//   ignore-term [F] ignore SIGTERM, write its process id to file F if given, print "ready",
//                   sleep until killed
//   invalid-utf8    print bytes that are not UTF-8 on stdout and valid text on stderr
//   chatty N        write N bytes to stdout and N to stderr, interleaved, then exit 0
//   endless FD      write to descriptor FD without end, ignoring SIGTERM, SIGPIPE and write
//                   errors, until killed
//   copy-stdin      copy standard input to standard output
//   stdin-kind      print "null" when standard input is /dev/null, else "other"
//   exit N          exit with status N
//   pwd-env NAME    print the working directory and the value of NAME, one per line
//   core-state      print the soft core-file limit as /proc/self/limits shows it and the
//                   dumpable flag, one per line
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = write(fd, data, size);
        if (count <= 0)
            std::exit(3);
        data += count;
        size -= static_cast<std::size_t>(count);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const long value = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (mode == "sleep-ms") {
        usleep(static_cast<useconds_t>(value) * 1000);
        return 0;
    }
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        if (argc > 2) {
            // Renamed into place, so the file never appears without the id.
            const std::string partial = std::string(argv[2]) + ".partial";
            std::FILE* file = std::fopen(partial.c_str(), "w");
            std::fprintf(file, "%d\n", static_cast<int>(getpid()));
            std::fclose(file);
            std::rename(partial.c_str(), argv[2]);
        }
        writeAll(1, "ready\n", 6);
        for (;;)
            pause();
    }
    if (mode == "invalid-utf8") {
        writeAll(1, "ok \xC3\x28 \xED\xA0\x80\n", 10);
        writeAll(2, "fine\n", 5);
        return 0;
    }
    if (mode == "chatty") {
        std::string block(4096, 'x');
        for (long written = 0; written < value; written += 4096) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<long>(4096, value - written));
            writeAll(1, block.data(), size);
            writeAll(2, block.data(), size);
        }
        return 0;
    }
    if (mode == "endless") {
        signal(SIGTERM, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        const std::string block(65536, 'y');
        for (;;) {
            [[maybe_unused]] const ssize_t ignored =
                write(static_cast<int>(value), block.data(), block.size());
        }
    }
    if (mode == "copy-stdin") {
        char buffer[8192];
        for (;;) {
            const ssize_t count = read(0, buffer, sizeof buffer);
            if (count <= 0)
                return count == 0 ? 0 : 4;
            writeAll(1, buffer, static_cast<std::size_t>(count));
        }
    }
    if (mode == "stdin-kind") {
        struct stat own{};
        struct stat null{};
        const bool isNull = fstat(0, &own) == 0 && stat("/dev/null", &null) == 0 &&
                            own.st_rdev == null.st_rdev && S_ISCHR(own.st_mode);
        std::puts(isNull ? "null" : "other");
        return 0;
    }
    if (mode == "exit")
        return static_cast<int>(value);
    if (mode == "pwd-env" && argc > 2) {
        char cwd[4096];
        const char* env = std::getenv(argv[2]);
        std::printf("%s\n%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?", env ? env : "(unset)");
        return 0;
    }
    if (mode == "core-state") {
        std::ifstream limits("/proc/self/limits");
        std::string line;
        while (std::getline(limits, line)) {
            if (line.starts_with("Max core file size")) {
                const std::size_t start = line.find_first_not_of(' ', 18);
                std::printf("%s\n", line.substr(start, line.find(' ', start) - start).c_str());
            }
        }
        std::printf("%d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        return 0;
    }
    return 2;
}
