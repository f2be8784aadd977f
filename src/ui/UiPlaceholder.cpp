// The window arrives with the user-interface work; this unit keeps the library non-empty until then.
namespace orbelline::ui {
int placeholder() { return 0; }
}  // namespace orbelline::ui
