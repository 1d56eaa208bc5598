#include <cstdio>
int main() {
  std::fputs("Usage: quarn [OPTIONS] [--] FILE ...\n", stderr);
  return 2;
}
