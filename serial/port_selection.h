#pragma once

#include <QString>

#include <cstdint>

namespace orvane {

struct WindowContext;

// Choosing an entry of the port list (the user's choice, or start-up's): closes the port,
// gives the control the new number and the rate in CommRate, and opens it again.
void combo1Click(WindowContext &w);
// "保存设置": the same with the rate of the rate list, then saves port and rate in comm.set.
void cmdComClick(WindowContext &w);

// Switch the receive event on (a threshold of one byte) or off.
void OpenOnComm(WindowContext &w);
void CloseOnComm(WindowContext &w);
// Kept for callers of the window's public operations; it does nothing.
std::int16_t ReadModule(WindowContext &w, std::int16_t D1, std::int16_t d2, std::int16_t d3, std::int16_t d4);

// "9600,N,8,1"
QString settingsText(std::int32_t rate);

} // namespace orvane
