// Keeps the support library non-empty.
namespace zel_test {
int support_anchor = 0;
}
