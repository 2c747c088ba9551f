/* The portable build links every call of exp, exp2, log, log2 and pow, the static archives' included, to these
   wrappers (--wrap in cmake/Portable.cmake), which call the versions every glibc has. glibc 2.29 gave the five new
   default versions that differ only in error handling (no SVID matherr), and a binary needing those would not load
   on glibc 2.28. */
#define VERSIONED(name) __asm__(".symver glibc_" #name ", " #name "@GLIBC_2.2.5")

VERSIONED(exp);
VERSIONED(exp2);
VERSIONED(log);
VERSIONED(log2);
VERSIONED(pow);

double glibc_exp(double x);
double glibc_exp2(double x);
double glibc_log(double x);
double glibc_log2(double x);
double glibc_pow(double x, double y);

double __wrap_exp(double x) { return glibc_exp(x); }
double __wrap_exp2(double x) { return glibc_exp2(x); }
double __wrap_log(double x) { return glibc_log(x); }
double __wrap_log2(double x) { return glibc_log2(x); }
double __wrap_pow(double x, double y) { return glibc_pow(x, y); }
