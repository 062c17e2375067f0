// Resource identifiers of pacotim.exe.
#pragma once

#define kIconePacotim 1
