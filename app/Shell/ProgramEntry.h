#pragma once

// The whole of main: one copy per user (a later start brings the running copy's window to the
// front and ends with 0), the Qt identity, the application object, and the event loop. In
// "service" running mode it ends with 0 before the event loop.
int runTessaryApp(int argc, char** argv);
