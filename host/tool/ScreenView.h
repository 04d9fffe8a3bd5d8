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

// What the display holds, for comparing with what it should hold: the 20 cells of
// each line and the text of a running string per line (the whole text, not the part
// in view).
struct ScreenState {
    std::wstring lines[2];
    std::wstring running[2];  // empty: the line does not run
    int russianTable = -1;    // the direct display's character table: 1 Russian, 0 not, -1 unknown
    // Expected screens only: a line whose text is not compared, for a running line the
    // direct build moves itself frame by frame.
    bool moving[2] = {false, false};
    std::string unavailable;  // why the display cannot be read; empty when it can
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual ScreenState State() = 0;
    // The two lines as the buyer sees them now, 20 characters each, as UTF-16.
    virtual void Lines(std::wstring& upper, std::wstring& lower) = 0;
    // Moves running strings on by one step.
    virtual void Tick() = 0;
    // An expected text as this source can tell it apart: a picture read back gives
    // letters drawn alike as one of them.
    virtual std::wstring Canonical(const std::wstring& text) { return text; }
};

// The double's screen model, read through its control exports (the double lives in
// this process once the library has created it).
std::unique_ptr<ScreenSource> ComponentScreen(const std::string& drvDsplPath);
// The command stream read from a COM port or a file (the far end of the display's line).
std::unique_ptr<ScreenSource> LineScreen(const std::string& path);
// Either of them for a --display value: "component", "COMn" or a file path.
std::unique_ptr<ScreenSource> ScreenFor(const std::string& display);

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

// Writes UTF-8 text to standard output (to a Windows console as UTF-16).
void Out(const std::string& text);
// A line typed or piped to standard input, as UTF-8 without its line break; false at
// the end of the input.
bool ReadInputLine(std::string& line);
std::string Utf8(const std::wstring& text);
std::string HostToUtf8(const std::string& cp1251);
// Text that is not UTF-8 is taken to be code page 1251 already.
std::string Utf8ToHost(const std::string& utf8);

}  // namespace cdhost
