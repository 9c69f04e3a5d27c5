// Resource identifiers, for the program and its resource script.
#pragma once

#define kIconPanel 1
