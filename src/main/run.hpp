#pragma once
// The start-up run: the Explorer commands, the single-instance check with the
// hand-over to a running instance, or the first instance's server and window.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/frame.hpp"
#include "common/result.hpp"
#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "main/command_line.hpp"

namespace velko::entry {

inline constexpr int kExitOk = 0, kExitRunError = 1, kExitUsage = 2;

// Opens the main window for the first instance and returns when it has closed.
using WindowRunner = std::function<Status(std::unique_ptr<launch::IpcServer>, std::optional<launch::LaunchRequest>)>;

struct RunOptions {
  launch::IpcTimeouts timeouts;
  WindowRunner open_window;  // empty: the real main window
};

// Returns for exit code 0; every failure ends the process through fatal_exit.
void run(const LaunchCommand& command, const RunOptions& options = {});

// The Explorer commands: the text to print and show, or the failure text.
Result<std::string> run_explorer_command(LaunchCommand::Kind kind);

// The hand-over of a second start: every path absolute against this start's
// folder, then client attempts every 20 ms until accepted or 5 s are up.
// Handed over: nothing; otherwise the failure. `became_first` is set instead
// when the running instance went away and this start now holds the lock.
struct SingleInstance {
  std::unique_ptr<platform::InstanceLock> lock;  // set: this start is the first
};
Result<SingleInstance> acquire_or_hand_over(const launch::InstanceNames& names,
                                            const launch::LaunchRequest& request, const launch::IpcTimeouts& t);

// The first instance's pipe, token, state file and server thread.
Result<std::unique_ptr<launch::IpcServer>> start_first_instance(std::unique_ptr<platform::InstanceLock> lock,
                                                                const launch::InstanceNames& names,
                                                                bool owner_only, const launch::IpcTimeouts& t);

void show_message_box(std::string_view text, bool is_error);
// Standard error, an error box, then the process ends with the code without clean-up.
[[noreturn]] void fatal_exit(int code, std::string_view message);
// Replaces the message box (test programs, which must never block on one).
void set_message_box_handler(std::function<void(std::string_view, bool)> handler);

// Reads the command line and either ends the process (exit code 2) or runs it.
void parse_args(int argc, char** argv, const RunOptions& options = {});

// The app-creator: installs the window frame and builds the application object,
// which from then on owns the pipe server and this start's request.
Result<std::unique_ptr<app::FrameHooks>> make_app(app::CreationContext& ctx, std::unique_ptr<launch::IpcServer> server,
                                                  std::optional<launch::LaunchRequest> request);

}  // namespace velko::entry
