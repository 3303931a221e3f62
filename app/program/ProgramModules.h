// The module libraries the program is linked with.
#pragma once

// Fills the start-up table's row of every module library linked in.
void RegisterProgramModules();
