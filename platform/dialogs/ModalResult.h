#pragma once
// The modal results a box returns, with Windows' values. Their own header, so
// that the ways of drawing a box (TerminalBox, LineMode) need not include the
// public calls of Dialogs.h that use them.

inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;  // also the window's close button
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
