// Resource identifiers shared by orvane-client.rc and the program.
#pragma once

#define IDI_APP 1
