/* The public header compiles as C. */
#include "mojird.h"
int mojird_header_compiles_as_c(void) { return (int)sizeof(JapaneseCharResult); }
