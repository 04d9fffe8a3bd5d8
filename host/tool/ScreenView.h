// What the buyer sees, drawn in a terminal: a framed 2 x 20 box in UTF-8, redrawn in
// place while nothing else was printed below it, with running strings moving along
// their line. The picture comes either from the component double's screen model (the
// component back-end) or from the display's own command stream decoded by the display
// emulator (the direct back-end).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace cdhost {

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The two lines as the buyer sees them now, 20 characters each, as UTF-16.
    virtual void Lines(std::wstring& upper, std::wstring& lower) = 0;
    // Moves running strings on by one step.
    virtual void Tick() = 0;
};

// The double's screen model, read through its control exports (the double lives in
// this process once the library has created it).
std::unique_ptr<ScreenSource> ComponentScreen(const std::string& drvDsplPath);
// The command stream read from a COM port or a file (the far end of the display's line).
std::unique_ptr<ScreenSource> LineScreen(const std::string& path);

class ScreenView {
public:
    explicit ScreenView(std::unique_ptr<ScreenSource> source) : source_(std::move(source)) {}
    // Redraws when the picture changed; `tick` moves running strings first.
    void Refresh(bool tick);
    // Something else was printed: the next picture starts below it.
    void Detach() { attached_ = false; }

private:
    std::unique_ptr<ScreenSource> source_;
    std::wstring shownUpper_, shownLower_;
    bool attached_ = false;
    bool drawn_ = false;
};

// Writes UTF-8 to standard output.
void Out(const std::string& text);
std::string Utf8(const std::wstring& text);
std::string HostToUtf8(const std::string& cp1251);
std::string Utf8ToHost(const std::string& utf8);

}  // namespace cdhost
