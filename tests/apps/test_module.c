/* A plug-in module for the loader's tests: it says which of two builds it is. */
const char* TestModuleName(void);
const char* TestModuleName(void) { return TEST_MODULE_NAME; }
