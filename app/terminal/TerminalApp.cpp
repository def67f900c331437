/*
 * Runs the terminal commands and turns each into an exit status. run parses the arguments and
 * dispatches: help, usage errors and the profile check finish before a Qt application exists,
 * while decode, list, recover and pair need one. Pairing goes through a chain of steps (find the
 * source, enter the process scope, look for the tool, get the key) whose helpers return either a
 * value or the exit status to stop with. Only then does the event loop start. Texts from outside,
 * such as profiles, paths and arguments, are escaped before they reach the terminal.
 */
#include "app/terminal/TerminalApp.h"

#include "app/flow/FrontEndServices.h"
#include "app/flow/ProcessScope.h"
#include "app/flow/Startup.h"
#include "app/terminal/CodeReader.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/ProfileCheck.h"
#include "app/terminal/TerminalList.h"
#include "app/terminal/TerminalPairing.h"
#include "app/terminal/TerminalText.h"
#include "kit/UnicodeText.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <variant>

namespace tandrel::TerminalApp {
namespace {

std::filesystem::path resourceRoot() {
    // Needs a QCoreApplication, since Qt finds the executable's folder through it. Callers must
    // therefore run after run has created one.
    return Startup::resourceRoot(QCoreApplication::applicationDirPath().toStdString());
}

// The ids the phone can serve: the two built-in profiles and every shipped API-key profile.
std::set<std::string> knownProviderIDs() {
    // A set, so a shipped profile that repeats a built-in id adds nothing.
    std::set<std::string> ids{quotrix::ProviderProfile::claudeCode().id,
                              quotrix::ProviderProfile::codex().id};
    for (const quotrix::ProviderProfile& profile : Startup::loadResourceProfiles(resourceRoot()))
        ids.insert(profile.id);
    return ids;
}

int usageError(const std::string& message) {
    // Usage messages quote the arguments back, so they are escaped like other outside text.
    std::cerr << TerminalText::escaped(message) << "\n";
    return CommandLine::exitUsage;
}

// Runs a command that prints scanned texts, profiles or replies, with its output escaped on the
// way to the terminal.
int printedEscaped(const std::function<int(std::ostream&, std::ostream&)>& command) {
    // Both streams are held until the command returns. Nothing appears while it runs, and all of
    // its standard output comes before its errors, whatever order they were written in.
    std::ostringstream out;
    std::ostringstream err;
    const int status = command(out, err);
    std::cout << TerminalText::escaped(out.str()) << std::flush;
    std::cerr << TerminalText::escaped(err.str()) << std::flush;
    return status;
}

int list(const CommandLine::ListCommand& command) {
    // Held in a local so that the scope lasts until the listing is printed.
    const std::unique_ptr<ProcessScope> scope = ProcessScope::enter({});
    Startup::StartUp startUp = Startup::startUp(resourceRoot());
    // The view model is built on the coordinator that startUp holds, so startUp is declared first
    // and is destroyed after it.
    RootViewModel root(*startUp.coordinator, startUp.makeAPIKeySource, startUp.now);
    // Profile problems are left out of the JSON form, which keeps standard output a document that
    // a program can parse.
    if (command.json) {
        std::cout << providerListJSON(root, *startUp.coordinator) << std::flush;
    } else {
        const TerminalScreen screen(STDIN_FILENO, STDOUT_FILENO);
        const std::optional<TerminalScreen::Size> size = screen.size();
        // When no size is available, no width is passed on, and the text is not fitted to a number
        // of columns.
        std::cout << providerListText(root, *startUp.coordinator,
                                      size ? std::optional<int>(size->columns) : std::nullopt);
        for (const Startup::ProfileProblem& problem : startUp.profileProblems)
            std::cout << TerminalText::escaped("Profile " + problem.file.string() +
                                               " not loaded: " + problem.reason)
                      << "\n";
        std::cout << std::flush;
    }
    return CommandLine::exitSuccess;
}

int recover() {
    Startup::StartUp startUp = Startup::startUp(resourceRoot());
    const std::shared_ptr<CredentialSource> source =
        startUp.coordinator->source(std::string(quotrix::ProviderProfile::claudeCodeID));
    // A plain pointer obtained from source, which stays in scope so that the pointer remains valid
    // for the calls below.
    const SessionRecovery* claude = source ? source->sessionRecovery() : nullptr;
    if (claude == nullptr)
        return CommandLine::exitFailure;
    // Nothing requests a stop on it; it exists because both calls take a token. Recovery therefore
    // runs to its end.
    std::stop_source stop;
    // Mending comes first and putting back second; the messages below combine both reports.
    const RecoveryReport report = claude->mendInterrupted(stop.get_token());
    for (const std::string& backup : report.mended)
        std::cout << "An interrupted pairing was mended; removed " << TerminalText::escaped(backup)
                  << ".\n";
    const PutBackReport putBack = claude->putBackWaiting(stop.get_token());
    for (const UnusableBackup& skipped : putBack.skipped)
        std::cerr << "The saved session at " << TerminalText::escaped(skipped.path) << " "
                  << skipped.problem << "; it was left in place.\n";
    // Nothing was put back, which has three outcomes: a failure ends with 1, saved sessions that
    // could not be used end with 1, and otherwise the status is 0.
    if (putBack.putBack.empty()) {
        if (putBack.failure) {
            std::cerr << TerminalText::escaped(putBack.failure->message()) << "\n";
            return CommandLine::exitFailure;
        }
        if (!putBack.skipped.empty())
            return CommandLine::exitFailure;
        // Said just when nothing was mended either, because it would contradict the mended lines
        // printed above.
        if (report.mended.empty())
            std::cout << "There is no interrupted pairing to recover.\n";
        return CommandLine::exitSuccess;
    }
    std::cout << "Put back the saved session from " << TerminalText::escaped(putBack.putBack)
              << "; Claude Code on this computer uses its original session again.\n";
    // Sessions that remain are reported but do not change the status: one session was put back, so
    // the command succeeded.
    for (const UnusableBackup& left : putBack.left)
        std::cout << "Another saved session remains at " << TerminalText::escaped(left.path)
                  << ": it " << left.problem << ". It was left in place.\n";
    return CommandLine::exitSuccess;
}

// The key an API-key source pairs with, from --key-file or typed at the prompt; else the exit
// status the command ends with.
std::variant<std::string, int> pairingKey(const CommandLine::PairCommand& command,
                                          const AppCoordinator& coordinator,
                                          const CredentialSource& source, TerminalScreen& screen,
                                          const SignalPipe& signalPipe) {
    std::optional<std::string> key;
    // With a key file nothing is asked, so the command also works where no one can type. An empty
    // file is caught by the check after this branch.
    if (command.keyFile) {
        Files::ReadResult read = Files::read(*command.keyFile, Files::credentialLimit);
        if (!read) {
            std::cerr << "tandrel pair: cannot read " << TerminalText::escaped(*command.keyFile)
                      << ": " << Files::describe(read.error(), Files::credentialLimit) << "\n";
            return CommandLine::exitNoInput;
        }
        key = std::move(read).value();
    } else {
        // Profiles come from outside: their advice and address are printed escaped.
        if (const quotrix::ProviderProfile* profile = coordinator.apiKeyProfile(command.id)) {
            const std::string help = apiKeyHelp(*profile);
            if (!help.empty())
                screen.write(TerminalText::escaped(help) + "\n");
        }
        if (!source.originNote().empty())
            screen.write(TerminalText::escaped(source.originNote()) + "\n");
        for (;;) {
            screen.write("Paste the " + TerminalText::escaped(source.displayName()) +
                         " key (it is not shown): ");
            key = screen.readSecretLine();
            // Ctrl-C, or Ctrl-D at the prompt, ends the command as an interruption.
            if (signalPipe.drain() || (!key && screen.inputIsTerminal())) {
                screen.write("Cancelled.\n");
                return CommandLine::exitInterrupted;
            }
            // At a terminal an empty line asks again; elsewhere nobody could answer.
            if (!key || !quotrix::UnicodeText::trimmed(*key).empty() || !screen.inputIsTerminal())
                break;
            screen.write("No key was given.\n");
        }
    }
    // Trimming serves as a test for blank keys here; the key is returned as it was read.
    if (!key || quotrix::UnicodeText::trimmed(*key).empty()) {
        std::cerr << "tandrel pair: no key was given\n";
        return CommandLine::exitFailure;
    }
    return std::move(*key);
}

// The source `command` pairs; else the exit status of its usage error.
std::variant<std::shared_ptr<CredentialSource>, int>
sourceToPair(const CommandLine::PairCommand& command, const AppCoordinator& coordinator) {
    std::shared_ptr<CredentialSource> source = coordinator.source(command.id);
    if (!source) {
        // Lists the ids this run would accept, joined as in "claude-code, codex", so a mistyped id
        // can be corrected from the message.
        std::string ids;
        for (const auto& candidate : coordinator.sources())
            ids += (ids.empty() ? "" : ", ") + candidate->providerID();
        return usageError("tandrel pair: unknown account ID \"" + command.id +
                          "\"; expected one of " + ids +
                          "\nRun \"tandrel pair --help\" for details.");
    }
    // Refused rather than ignored, so nobody believes the key in the file was used for an account
    // that signs in another way.
    if (source->kind() != ProviderKind::apiKey && command.keyFile)
        return usageError("tandrel pair: --key-file is only for API-key profiles, not \"" +
                          command.id + "\"\nRun \"tandrel pair --help\" for details.");
    return source;
}

// The exit status when the tool `source` collects from is not there, said as `list` says it,
// with how to install it.
std::optional<int> missingTool(const CredentialSource& source) {
    // An API-key source collects from no local tool, so there is nothing to look for.
    if (source.kind() == ProviderKind::apiKey)
        return std::nullopt;
    std::stop_source stop;
    // Asks the source itself, whose detail text then explains what is missing.
    const Discovery found = source.discover(stop.get_token());
    if (found.isInstalled)
        return std::nullopt;
    std::cerr << "tandrel pair: " << TerminalText::escaped(found.detail) << "\n";
    return CommandLine::exitNotInstalled;
}

// How `command` pairs `source`, with the key of an API-key source; else the exit status.
std::variant<TerminalPairing::Options, int> pairingOptions(const CommandLine::PairCommand& command,
                                                           const AppCoordinator& coordinator,
                                                           const CredentialSource& source,
                                                           TerminalScreen& screen,
                                                           const SignalPipe& signalPipe) {
    TerminalPairing::Options options;
    options.pngDirectory = command.pngDirectory;
    options.keepPNG = command.keepPNG;
    options.accountName = command.accountName.value_or(std::string());
    if (source.kind() == ProviderKind::apiKey) {
        // Asked for here, after the account is known to be valid and pair holds the process scope,
        // so no one types a key for a command that would be refused anyway.
        std::variant<std::string, int> key =
            pairingKey(command, coordinator, source, screen, signalPipe);
        if (const int* status = std::get_if<int>(&key))
            return *status;
        std::string& given = std::get<std::string>(key);
        // The assignment has to come before the fill, which overwrites the characters of this
        // string in place.
        options.key = given;
        std::fill(given.begin(), given.end(), '\0');
    }
    return options;
}

// The checks run from cheap to costly, and each returns before the next begins: the output is
// tested before anything is loaded, and the account before the process scope is entered. The order
// of the locals matters too, because they are destroyed in reverse: pairing goes first, while the
// scope, the start-up state and the screen it was given still exist.
int pair(const CommandLine::PairCommand& command) {
    // A pipe or a file would keep the drawn codes, and the credential in them, for anyone who
    // reads it later.
    if (!command.pngDirectory && ::isatty(STDOUT_FILENO) != 1)
        return usageError("tandrel pair: the codes hold the credential and are drawn only on a "
                          "terminal; standard output is not one. Use --png DIR to write them as "
                          "files.\nRun \"tandrel pair --help\" for details.");
    TerminalScreen screen(STDIN_FILENO, STDOUT_FILENO);
    Startup::StartUp startUp = Startup::startUp(resourceRoot());
    // Found before the scope is entered, because the kind of source decides whether a single
    // instance is required.
    auto found = sourceToPair(command, *startUp.coordinator);
    if (const int* status = std::get_if<int>(&found))
        return *status;
    const std::shared_ptr<CredentialSource> source = std::get<0>(std::move(found));

    // A Claude Code sign-in must not run beside the window's or another terminal's.
    const std::unique_ptr<ProcessScope> scope = ProcessScope::enter(
        {.singleInstance = source->kind() == ProviderKind::claudeCode, .catchSignals = true});
    // Without a scope the command stops before it asks for anything or changes any session.
    if (!scope) {
        std::cerr << "tandrel pair: Tandrel is already running for this user. Pair Claude "
                     "Code in its window, or close it first.\n";
        return CommandLine::exitFailure;
    }
    if (const std::optional<int> status = missingTool(*source))
        return *status;
    // The scope was entered with catchSignals, so its pipe is used without a test for null.
    auto options =
        pairingOptions(command, *startUp.coordinator, *source, screen, *scope->signalPipe());
    if (const int* status = std::get_if<int>(&options))
        return *status;

    TerminalPairing pairing(startUp, screen, *scope->signalPipe(), std::get<0>(std::move(options)));
    // Connected before start, so the handler is in place when the attempt ends. The status it
    // passes to exit is the value that exec returns below.
    QObject::connect(&pairing, &TerminalPairing::finished, QCoreApplication::instance(),
                     [](int status) { QCoreApplication::exit(status); });
    pairing.start(source);
    const int status = QCoreApplication::exec();
    // Restored before the return, so the terminal is back to normal while the scope finishes its
    // clean-up.
    screen.restore();
    return status; // the scope waits for a cancelled attempt's clean-up (the session put back)
}

} // namespace

std::optional<int> run(int argc, char** argv) {
    // Skips the program name. With an argc of 0 both ends of the range are argv, which gives an
    // empty list instead of a start past the end.
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const CommandLine::Parsed parsed = CommandLine::parse(arguments, TANDREL_VERSION);
    if (std::holds_alternative<CommandLine::OpenWindow>(parsed))
        return std::nullopt;
    if (const auto* text = std::get_if<CommandLine::ShowText>(&parsed)) {
        std::cout << text->text << std::flush;
        return CommandLine::exitSuccess;
    }
    if (const auto* error = std::get_if<CommandLine::UsageError>(&parsed))
        return usageError(error->message);
    // Handled before the Qt application is created, since the check works on the named files and
    // needs no shipped profiles.
    if (const auto* check = std::get_if<CommandLine::ProfileCheckCommand>(&parsed))
        return printedEscaped([&](std::ostream& out, std::ostream& err) {
            return ProfileCheck::run(check->file, check->replyFile,
                                     check->now.value_or(quotrix::systemNow()), out, err,
                                     Startup::userProfileFolder());
        });

    // The remaining commands find the shipped profiles next to the executable and use Qt's
    // event loop and image readers, none of which needs a display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandrel"));
    if (const auto* decode = std::get_if<CommandLine::DecodeCommand>(&parsed))
        return printedEscaped([&](std::ostream& out, std::ostream& err) {
            // Ids given on the command line replace the known set instead of adding to it. The
            // default set is built from the shipped profiles, so this has to come after the
            // application object.
            return CodeReader::run(decode->inputs, decode->known.value_or(knownProviderIDs()),
                                   decode->now.value_or(quotrix::systemNow()), out, err);
        });
    if (const auto* listCommand = std::get_if<CommandLine::ListCommand>(&parsed))
        return list(*listCommand);
    if (std::holds_alternative<CommandLine::RecoverCommand>(parsed))
        return recover();
    // Pairing is the one alternative left. A command added to Parsed without a branch above would
    // end up here, and std::get would throw std::bad_variant_access.
    return pair(std::get<CommandLine::PairCommand>(parsed));
}

} // namespace tandrel::TerminalApp
