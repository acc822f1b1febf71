// The GUI's entry, called by the executable's small entry (entry.cpp) once it has
// decided that this launch may become the running instance.
#include <gtk/gtk.h>

#include <cstring>

#include "host/run.hpp"
#include "linux/gl_probe.hpp"
#include "linux/supervision.hpp"

namespace {

bool french() {
  for (const char* const* l = g_get_language_names(); *l; ++l) {
    if (std::strcmp(*l, "C") == 0 || std::strcmp(*l, "POSIX") == 0) continue;
    return g_str_has_prefix(*l, "fr");
  }
  return false;
}

// Both starts ended abnormally: say so in a native message, which needs no web view.
int show_start_failure(const char* detail) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;  // the entry said it on stderr already
  const bool fr = french();
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             fr ? "Zelvo n\u2019a pas pu d\u00e9marrer" : "Zelvo could not start");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      fr ? "Son affichage s\u2019est arr\u00eat\u00e9 pendant le d\u00e9marrage, deux fois, la "
           "seconde sans acc\u00e9l\u00e9ration graphique (%s). Une mise \u00e0 jour du pilote "
           "graphique peut aider."
         : "Its view stopped while starting, twice, the second time without graphics "
           "acceleration (%s). Updating the graphics driver may help.",
      detail);
  gtk_window_set_title(GTK_WINDOW(dialog), "Zelvo");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zelvo_gui_main(int argc, char** argv) {
  if (const char* failure = g_getenv(zelvo::supervision::kStartFailure))
    return show_start_failure(failure);
  // Before anything starts WebKit or a second thread: the choice may set the environment.
  zelvo::gtk::choose_compositing();
  return zelvo::host::run(argc, argv, zelvo::host::backends());
}
