/*
 * Builds the text of a systemd unit for the Rosetta daemon and wraps it in a shell command that
 * writes, enables and starts it.
 */
#include "QuillmoorKit/Configuration/RosettaCaching.h"

namespace qm::RosettaCaching {

std::string unitText()
{
    return std::string("[Unit]\n")
        + "Description=Rosetta translation cache\n"
          "After=media-rosetta.mount\n"
          "[Service]\n"
          "ExecStartPre=/usr/bin/mkdir -p /run/rosettad "
        + cacheDirectory + "\nExecStart=/media/rosetta/rosettad daemon " + cacheDirectory
        + "\nRestart=on-failure\n"
          "[Install]\n"
          "WantedBy=multi-user.target";
}

const std::string& installCommand()
{
    static const std::string command = [] {
        // Each unit line becomes one single-quoted argument of printf; no line contains a quote.
        std::string lines;
        // Each line feed closes one quoted argument and opens the next. printf repeats its format
        // for each argument, so the last line gets a line feed too.
        for (char c : unitText())
            lines += c == '\n' ? std::string("' '") : std::string(1, c);
        // tee runs under sudo because a plain redirect would open the file with the user's own
        // rights.
        return "printf '%s\\n' '" + lines
            + "' | sudo tee /etc/systemd/system/rosettad.service >/dev/null && sudo systemctl enable --now rosettad";
    }();
    return command;
}

}
