#include "tests/support/dbus/PrivateSecretService.h"

#include "app/host/ProcessRunner.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tandrel::test {

namespace {

namespace fs = std::filesystem;

const std::string secretTool = "/usr/bin/secret-tool";

// A bus that only routes: no activation of services from system folders.
std::string busConfiguration(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Starts `argv` with `environment`, its standard input from `stdinFd` (or the null device) and
// both outputs appended to `logFile`. The daemon is sent SIGTERM if this test program dies
// without cleaning up.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int stdinFd, const std::string& logFile, std::string& failure) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
        dup2(stdinFd >= 0 ? stdinFd : null, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    const int error = errno;
    close(log);
    close(null);
    if (pid < 0) {
        failure = "could not start " + argv[0] + ": " + std::system_category().message(error);
        return -1;
    }
    return pid;
}

void stop(int pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace

PrivateSecretService& PrivateSecretService::shared() {
    static PrivateSecretService service;
    return service;
}

PrivateSecretService::PrivateSecretService() {
    failure_ = start();
}

PrivateSecretService::~PrivateSecretService() {
    stop(keyringPid_);
    stop(busPid_);
    std::error_code ignored;
    if (!folder_.empty())
        fs::remove_all(folder_, ignored);
}

std::string PrivateSecretService::start() {
    std::string pattern = (fs::temp_directory_path() / "tandrel-keyring-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return "mkdtemp failed";
    folder_ = name.data();
    const fs::path folder(folder_);
    for (const char* sub : {"home", "data", "config", "run"})
        fs::create_directories(folder / sub);
    fs::permissions(folder / "run", fs::perms::owner_all);
    const std::string socket = (folder / "bus").string();
    {
        std::ofstream config(folder / "bus.conf");
        config << busConfiguration(socket);
    }

    const std::string address = "unix:path=" + socket;
    const std::vector<std::string> environment = {
        "HOME=" + (folder / "home").string(),
        "XDG_DATA_HOME=" + (folder / "data").string(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + address,
        "PATH=/usr/bin:/bin",
    };
    std::string failure;
    busPid_ = spawn(
        {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string()},
        environment, -1, (folder / "daemons.log").string(), failure);
    if (busPid_ < 0)
        return failure;
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket))
        return "dbus-daemon did not create its socket";

    // From here on everything in this process, libsecret and secret-tool alike, uses this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    int password[2];
    if (pipe2(password, O_CLOEXEC) != 0)
        return "pipe failed";
    keyringPid_ =
        spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              environment, password[0], (folder / "daemons.log").string(), failure);
    close(password[0]);
    // The login collection is created with this password and left unlocked.
    const std::string secret = "tandrel-test-keyring";
    [[maybe_unused]] const ssize_t written = write(password[1], secret.data(), secret.size());
    close(password[1]);
    if (keyringPid_ < 0)
        return failure;

    // Ready once secret-tool gets an answer from the service instead of a bus error.
    SystemProcessRunner runner;
    std::string lastError;
    for (int i = 0; i < 100; ++i) {
        const ProcessResult probe =
            runner.run(secretTool, {"search", "tandrel-readiness", "probe"}, 10, {});
        if (probe.stderr.empty() && (probe.exitCode == 0 || probe.exitCode == 1))
            return "";
        lastError = probe.stderr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(folder / "daemons.log");
    const std::string daemonOutput((std::istreambuf_iterator<char>(log)), {});
    return "the keyring daemon did not answer on the private bus: " + lastError +
           "\ndaemon output:\n" + daemonOutput;
}

bool PrivateSecretService::store(const std::string& service, const std::string& account,
                                 const std::string& secret) {
    const ProcessResult result = SystemProcessRunner().run(
        secretTool, {"store", "--label=Tandrel test item", "service", service, "account", account},
        secret, 10, {});
    return result.exitCode == 0;
}

std::optional<std::string> PrivateSecretService::lookup(const std::string& service,
                                                        const std::string& account) {
    const ProcessResult result = SystemProcessRunner().run(
        secretTool, {"lookup", "service", service, "account", account}, 10, {});
    if (result.exitCode != 0)
        return std::nullopt;
    return result.stdout;
}

void PrivateSecretService::clear(const std::string& service) {
    SystemProcessRunner().run(secretTool, {"clear", "service", service}, 10, {});
}

} // namespace tandrel::test
