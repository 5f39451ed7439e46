#pragma once
// Where the keyboard goes when a modal dialog closes, and which mnemonics a key
// may reach.
class QDialog;
class QLabel;

namespace lumora {

// Runs dialog modally and gives the keyboard back to the window that opened it
// (its parent's window). A window manager hands the focus of a closed dialog to
// the program's main window when the opener is a tool window, which it never
// picks by itself. Returns the dialog's result.
int ExecFromOpener(QDialog& dialog);

// The label is disabled whenever its buddy is, so that its mnemonic passes the
// disabled control over and reaches the next control with the same key.
void FollowBuddyEnabled(QLabel* label);

} // namespace lumora
