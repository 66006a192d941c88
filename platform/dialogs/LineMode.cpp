/*
 * Asks a box's question as plain text and turns an answer line into the box's result. Both Run
 * functions write the whole box once, then loop: ReadLine fetches a line, a recognised word
 * returns, and anything else goes through Refuse before the next read, without showing the box
 * again. Three shared stream pointers decide, separately for input, output and errors, whether an
 * injected stream or the process's own descriptor is used.
 */
#include "platform/dialogs/LineMode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "platform/dialogs/BoxText.h"
#include "platform/dialogs/InterruptScope.h"
#include "platform/dialogs/ModalResult.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"

namespace Dialogs {

namespace {

// Not owned: whoever sets these streams must keep them alive until they are replaced or reset to
// null.
std::istream* InjectedIn = nullptr;
std::ostream* InjectedOut = nullptr;
std::ostream* InjectedErr = nullptr;

// Loops because write may take only part of the text; done marks where the next call resumes.
void WriteFd(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed output cannot show the box; the answer is still read
    }
    done += static_cast<std::size_t>(n);
  }
}

void WriteOut(const std::string& text) {
  if (InjectedOut != nullptr) {
    *InjectedOut << text;
    InjectedOut->flush();
    return;
  }
  // Keep the order with whatever the program printed through stdio or iostreams.
  std::cout.flush();
  std::fflush(stdout);
  WriteFd(STDOUT_FILENO, text);
}

void WriteErr(const std::string& text) {
  if (InjectedErr != nullptr) {
    *InjectedErr << text;
    InjectedErr->flush();
    return;
  }
  std::cerr.flush();
  std::fflush(stderr);
  WriteFd(STDERR_FILENO, text);
}

// Returns nullopt only when input ends before any byte of a line, so an empty line (a valid
// answer) stays distinct from the end of input.
std::optional<std::string> ReadLine(const std::string& caption) {
  if (InjectedIn != nullptr) {
    std::string line;
    if (!std::getline(*InjectedIn, line)) return std::nullopt;
    return line;
  }
  std::string line;
  for (;;) {
    // Waiting before each byte lets Ctrl-C raise EAbort even halfway through a line; the part
    // already read is then lost.
    WaitReadable(STDIN_FILENO);
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      // EAGAIN can come from a non-blocking standard input; going round again returns to the wait
      // instead of failing the box.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Exception("No answer for the box \"" + caption + "\": " + std::strerror(errno));
    }
    if (n == 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

[[noreturn]] void RaiseEndOfInput(const std::string& caption) {
  throw Exception("No answer for the box \"" + caption + "\": end of input");
}

// Escapes the caption and the echoed answer, so control characters in them appear as text in the
// message.
void Refuse(const std::string& caption, const std::string& line, const std::string& why) {
  WriteErr("Box \"" + EscapeText(caption, TEscapeSet::Controls) + "\": answer \"" +
           EscapeText(line, TEscapeSet::Controls) + "\" refused: " + why + "\n");
}

// Gives the first button with this result, or an empty string when the box has none.
std::string WordOf(int result, const TMessageBoxSpec& box) {
  for (const TButtonSpec& b : box.Buttons)
    if (b.Result == result) return PlainLabel(b.Label);
  return "";
}

std::string Header(const std::string& caption, const std::string& text) {
  const std::string shown = EscapeText(caption, TEscapeSet::Controls);
  return "[" + shown + "]\n" + LineModeText(text);
}

}  // namespace

void SetLineModeStreams(std::istream* in, std::ostream* out, std::ostream* err) {
  InjectedIn = in;
  InjectedOut = out;
  InjectedErr = err;
}

bool LineModeStreamsInjected() { return InjectedIn != nullptr; }

int RunLineMessageBox(const TMessageBoxSpec& box) {
  std::string text = Header(box.Caption, box.Text);
  text += "Buttons: ";
  std::string words;
  for (std::size_t i = 0; i < box.Buttons.size(); ++i) {
    const TButtonSpec& b = box.Buttons[i];
    if (i > 0) text += " | ";
    text += PlainLabel(b.Label);
    std::string notes;
    // A button that is both default and escape is shown with "(default, escape)".
    if (b.Result == box.DefaultResult) notes = "default";
    if (b.Result == box.EscapeResult) notes += notes.empty() ? "escape" : ", escape";
    if (!notes.empty()) text += " (" + notes + ")";
    words += b.Word + ", ";
  }
  text += "\n";
  WriteOut(text);

  // Each word already carries its trailing comma, so a Yes/No box defaulting to Yes reads
  // "expected yes, no, escape, close or an empty line (Yes)".
  const std::string expected =
      "expected " + words + "escape, close or an empty line (" + WordOf(box.DefaultResult, box) + ")";
  for (;;) {
    const std::optional<std::string> line = ReadLine(box.Caption);
    if (!line) RaiseEndOfInput(box.Caption);
    if (line->empty()) return box.DefaultResult;
    const std::string word = Platform::LowerAscii(*line);
    if (word == "escape") return box.EscapeResult;
    if (word == "close") return mrCancel;
    // A separate flag, because a button's result may itself be 0.
    bool matched = false;
    int result = 0;
    for (const TButtonSpec& b : box.Buttons)
      if (word == b.Word) {
        matched = true;
        result = b.Result;
      }
    if (matched) return result;
    Refuse(box.Caption, *line, expected);
  }
}

TInputResult RunLineInputBox(const TInputBoxSpec& box) {
  std::string text = Header(box.Caption, box.Prompt);
  text += "Text: " + EscapeText(box.Text, TEscapeSet::Controls) + "\n";
  text += "Buttons: OK (default) | Cancel (escape)\n";
  WriteOut(text);

  for (;;) {
    const std::optional<std::string> line = ReadLine(box.Caption);
    if (!line) RaiseEndOfInput(box.Caption);
    const std::string word = Platform::LowerAscii(*line);
    if (word == "ok") return {true, box.Text};
    // Tests for a prefix. The text is cut from the original line, not the lowercased copy, so "OK
    // Abc" gives "Abc"; "ok " alone gives an empty text.
    if (word.rfind("ok ", 0) == 0) {
      std::string entered = line->substr(3);
      if (entered.size() > MaxInputLength) {
        Refuse(box.Caption, *line,
               "the text has " + std::to_string(entered.size()) + " characters, at most " +
                   std::to_string(MaxInputLength) + " fit the field");
        continue;
      }
      return {true, std::move(entered)};
    }
    if (word == "cancel" || word == "escape" || word == "close") return {false, {}};
    Refuse(box.Caption, *line, "expected ok, ok TEXT, cancel, escape or close");
  }
}

}  // namespace Dialogs
