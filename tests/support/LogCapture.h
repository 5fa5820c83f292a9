#ifndef COFRIN_TESTS_SUPPORT_LOGCAPTURE_H
#define COFRIN_TESTS_SUPPORT_LOGCAPTURE_H

#include <initializer_list>
#include <string>
#include <vector>

#include "VaultLog.h"

// What the vault store logs (VaultLog.h) while one of these lives, line by
// line. One at a time: the hook is process-wide.
class LogCapture {
public:
    LogCapture() {
        Lines().clear();
        SetVaultLogHook(&Keep);
    }
    ~LogCapture() { SetVaultLogHook(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return Lines(); }

    // How many lines hold every one of `parts`.
    size_t Count(std::initializer_list<std::string> parts) const {
        size_t n = 0;
        for (const std::string& line : Lines()) {
            bool all = true;
            for (const std::string& p : parts) {
                all = all && line.find(p) != std::string::npos;
            }
            n += all;
        }
        return n;
    }

    // Every line, for a failure message.
    std::string Text() const {
        std::string all;
        for (const std::string& line : Lines()) {
            all += line;
        }
        return all.empty() ? "(nothing logged)" : all;
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Keep(const char* line) { Lines().push_back(line); }
};

#endif
