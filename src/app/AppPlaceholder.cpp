// The application state arrives with the application work; this unit keeps the library non-empty
// until then.
namespace orbelline::app {
int placeholder() { return 0; }
}  // namespace orbelline::app
