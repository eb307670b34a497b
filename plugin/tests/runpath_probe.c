/* The plug-in's entry point names and nothing else, so that only a library's RUNPATH decides
 * whether the export check accepts it. */
void createPluginControlFacade(void) {}
void createPluginConfigFacade(void) {}
void stopPluginControlFacade(void) {}
