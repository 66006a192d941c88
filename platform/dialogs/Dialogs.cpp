/*
 * Turns the public box calls into specs and hands them to the platform's ShowMessageBox() or
 * ShowInputBox(). MessageDlg() picks a caption from the kind and goes through
 * MessageBoxWithCaption(), where BuildMessageBox() settles the sign, the button order and the
 * answers to Enter and Escape. The input calls differ only in how they report a cancelled box.
 */
#include "platform/dialogs/Dialogs.h"

#include "platform/dialogs/BoxSpec.h"

namespace Dialogs {

std::string PlainLabel(const std::string& label) {
  std::string plain;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // The character after an ampersand is copied without being tested as a mark, so "R&&D" becomes
    // "R&D".
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    plain += label[i];
  }
  return plain;
}

char AccessLetter(const std::string& label) {
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] != '&') return label[i + 1];
    ++i;  // "&&" is a literal ampersand
  }
  return 0;
}

}  // namespace Dialogs

namespace {

using namespace Dialogs;

std::string CaptionOf(TMsgDlgType kind) {
  switch (kind) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
    case TMsgDlgType::mtCustom: break;
  }
  return ProgramName();
}

// The Windows boxes choose icon and sound by comparing these exact strings, so a sign changed here
// must change there too.
std::string SignOf(TMsgDlgType kind) {
  switch (kind) {
    case TMsgDlgType::mtWarning: return "!";
    case TMsgDlgType::mtError: return "X";
    case TMsgDlgType::mtInformation: return "i";
    case TMsgDlgType::mtConfirmation: return "?";
    case TMsgDlgType::mtCustom: break;
  }
  return "";
}

TMessageBoxSpec BuildMessageBox(const std::string& text, const std::string& caption, TMsgDlgType kind,
                                TMsgDlgButtons buttons) {
  // `buttons` is a copy, so adding OK leaves the caller's set alone, and front() and back() below
  // have a button to read.
  if (buttons.empty()) buttons.insert(TMsgDlgBtn::mbOK);
  TMessageBoxSpec box;
  box.Caption = caption;
  box.Sign = SignOf(kind);
  box.Text = text;
  // Display order as the system's boxes have it: Yes, No, OK, Cancel.
  if (buttons.count(TMsgDlgBtn::mbYes) != 0) box.Buttons.push_back({"&Yes", mrYes, "yes"});
  if (buttons.count(TMsgDlgBtn::mbNo) != 0) box.Buttons.push_back({"&No", mrNo, "no"});
  if (buttons.count(TMsgDlgBtn::mbOK) != 0) box.Buttons.push_back({"OK", mrOk, "ok"});
  if (buttons.count(TMsgDlgBtn::mbCancel) != 0) box.Buttons.push_back({"Cancel", mrCancel, "cancel"});

  const auto has = [&](TMsgDlgBtn b) { return buttons.count(b) != 0; };
  // With No and Cancel alone, Enter falls through to the first button shown, mrNo.
  box.DefaultResult = has(TMsgDlgBtn::mbOK) ? mrOk : has(TMsgDlgBtn::mbYes) ? mrYes : box.Buttons.front().Result;
  // Yes and No give mrNo; Yes alone has none of the three, so Escape answers mrYes.
  box.EscapeResult = has(TMsgDlgBtn::mbCancel) ? mrCancel
                     : has(TMsgDlgBtn::mbNo)   ? mrNo
                     : has(TMsgDlgBtn::mbOK)   ? mrOk
                                               : box.Buttons.back().Result;
  return box;
}

}  // namespace

int MessageDlg(const std::string& text, TMsgDlgType kind, const TMsgDlgButtons& buttons, int /*helpContext*/) {
  return MessageBoxWithCaption(text, CaptionOf(kind), kind, buttons);
}

int MessageBoxWithCaption(const std::string& text, const std::string& caption, TMsgDlgType kind,
                          const TMsgDlgButtons& buttons) {
  return ShowMessageBox(BuildMessageBox(text, caption, kind, buttons));
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText) {
  const TInputResult result = ShowInputBox({caption, prompt, defaultText});
  // A cancelled box and an unchanged text give the same result here; InputQuery() tells them
  // apart.
  return result.Accepted ? result.Text : defaultText;
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  TInputResult result = ShowInputBox({caption, prompt, value});
  if (!result.Accepted) return false;
  value = std::move(result.Text);
  return true;
}
