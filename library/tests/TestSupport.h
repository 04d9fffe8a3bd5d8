// Helpers of the export tests: the test program's folder, the library's log, the
// component double's registration and the user's decimal separator.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

std::string ExeDir();  // with a trailing backslash
std::string LogPath();
void DeleteLog();
// The log's lines, without line breaks; none when the file does not exist.
std::vector<std::string> LogLines();
// Runs a command line and returns its exit code, or -1 when it could not run.
int RunAndWait(const std::string& commandLine);
// Sets HKCU\Control Panel\International "sDecimal" for the lifetime of the object and
// puts the earlier value (or its absence) back.
class DecimalSeparator {
public:
    explicit DecimalSeparator(const std::string& separator);
    ~DecimalSeparator();
    DecimalSeparator(const DecimalSeparator&) = delete;
    DecimalSeparator& operator=(const DecimalSeparator&) = delete;

private:
    std::string shown_;  // what GetLocaleInfoA answered before
    bool hadValue_ = false;
    std::string saved_;
};
// The user's decimal separator as GetLocaleInfoA reports it.
std::string LocaleDecimalSeparator();

}  // namespace testsupport
