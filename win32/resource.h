// Resource identifiers of ecuprog-gui.exe (shared by the resource script and the code).
#pragma once

#define kIconId 1
