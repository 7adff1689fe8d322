#pragma once
// The root command `scribwell` and its nine subcommands.
//
// Each subcommand has one body function below; a subcommand whose work is
// not part of this build yet throws NotAvailable from its body.
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

class RootCommand {
public:
    static constexpr const char* name = "scribwell";
    static constexpr const char* abstract =
        "Local meeting recorder + transcriber. Records mic and system audio as two tracks, then transcribes "
        "on-device.";

    struct Subcommand {
        const char* name;
        const char* abstract;
    };
    // In the order the root command lists them.
    static const std::vector<Subcommand>& subcommands();

    // Parses the arguments (argv[0] is the program), runs the chosen command
    // and answers the exit status.
    static int main(int argc, char** argv);
    // The same, with only the root's help and `sessions` run in this
    // process: any other command, once its arguments parse, is handed to
    // `handover` with its name and the same arguments, and its status
    // answered. This part links neither the application's windows, nor its
    // engines, nor the sound server's client.
    static int main(int argc, char** argv, int (*handover)(const std::string& which, int argc, char** argv));
};

}  // namespace scribwell
