#pragma once

// Starts the desktop's browser on url and returns without waiting for it. Whether the browser
// came up is not our business: false only says the opener could not be started at all.
bool openProductPage(const char* url);
