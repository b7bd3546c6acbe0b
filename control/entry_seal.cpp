/* The entry's ways out, closed one signal handler at a time.
 *
 * GtkEntry claims PRIMARY whenever it holds a selection (on focus, with
 * gtk-entry-select-on-focus, after a click, ctrl+a, shift+arrows, a double
 * click); that claim alone takes the user's own selection away. So the box
 * holds no selection at all: any selection collapses to the cursor as soon
 * as it is made, before GTK decides to claim. Without a selection there is
 * nothing to copy, cut or drag either; those are refused all the same, in
 * case a selection ever slips through. */
#include "control/entry_seal.h"

#include <cstring>

#include "common/log.h"

namespace {

void CollapseSelection(GObject* pObject, GParamSpec*, gpointer) {
  GtkEditable* pEditable = GTK_EDITABLE(pObject);
  if (!gtk_editable_get_selection_bounds(pEditable, nullptr, nullptr)) return;
  gtk_editable_set_position(pEditable, gtk_editable_get_position(pEditable));
}

void RefuseCopy(GtkEntry* pEntry, gpointer pSignal) {
  LOG(LOG_LEVEL_WARNING, "Refused %s from the box\n", static_cast<const char*>(pSignal));
  g_signal_stop_emission_by_name(pEntry, static_cast<const char*>(pSignal));
}

/* The drag would carry the selected text to the drop target. */
void RefuseDragData(GtkWidget* pWidget, GdkDragContext*, GtkSelectionData*, guint, guint,
                    gpointer) {
  LOG(LOG_LEVEL_WARNING, "Refused drag data from the box\n");
  g_signal_stop_emission_by_name(pWidget, "drag-data-get");
}

bool IsStockItem(GtkWidget* pItem, const char* pStock) {
  if (!GTK_IS_IMAGE_MENU_ITEM(pItem)) return false;
  if (!gtk_image_menu_item_get_use_stock(GTK_IMAGE_MENU_ITEM(pItem))) return false;
  const gchar* pLabel = gtk_menu_item_get_label(GTK_MENU_ITEM(pItem));
  return pLabel != nullptr && std::strcmp(pLabel, pStock) == 0;
}

/* The submenu that hands the box's keys to an input method of the user's
 * choosing. */
bool OffersInputMethods(GtkWidget* pItem) {
  if (!GTK_IS_MENU_ITEM(pItem)) return false;
  GtkWidget* pSubmenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(pItem));
  if (pSubmenu == nullptr || !GTK_IS_CONTAINER(pSubmenu)) return false;
  GList* pChoices = gtk_container_get_children(GTK_CONTAINER(pSubmenu));
  bool bFound = false;
  for (GList* pNode = pChoices; pNode != nullptr && !bFound; pNode = pNode->next) {
    bFound = g_object_get_data(G_OBJECT(pNode->data), "gtk-context-id") != nullptr;
  }
  g_list_free(pChoices);
  return bFound;
}

/* Cut and Copy greyed out, as GTK does for a hidden text; Select All would
 * select nothing here, and the input methods stay with the built-in one. */
void TrimPopup(GtkEntry*, GtkMenu* pMenu, gpointer) {
  GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
  for (GList* pNode = pItems; pNode != nullptr; pNode = pNode->next) {
    GtkWidget* pItem = GTK_WIDGET(pNode->data);
    const char* pSignal =
        static_cast<const char*>(g_object_get_data(G_OBJECT(pItem), "gtk-signal"));
    const bool bCopies = (pSignal != nullptr && (std::strcmp(pSignal, "copy-clipboard") == 0 ||
                                                 std::strcmp(pSignal, "cut-clipboard") == 0)) ||
                         IsStockItem(pItem, GTK_STOCK_COPY) || IsStockItem(pItem, GTK_STOCK_CUT);
    if (bCopies) gtk_widget_set_sensitive(pItem, FALSE);
    if (IsStockItem(pItem, GTK_STOCK_SELECT_ALL) || OffersInputMethods(pItem)) {
      gtk_widget_hide(pItem);
    }
  }
  g_list_free(pItems);
}

/* One closure per signal serves every box, as a closure per connection
 * would cost each box some sixty bytes a signal. Each is bound to the one
 * signal it is first connected to. Made on first use in each load of the
 * library, dropped when it is unloaded. */
GClosure* Shared(GCallback pCallback, gpointer pData) {
  GClosure* pClosure = g_cclosure_new(pCallback, pData, nullptr);
  g_closure_ref(pClosure);
  g_closure_sink(pClosure);
  return pClosure;
}

struct SSealClosures {
  GClosure* pCollapse = Shared(G_CALLBACK(CollapseSelection), nullptr);
  GClosure* pCopy = Shared(G_CALLBACK(RefuseCopy), const_cast<char*>("copy-clipboard"));
  GClosure* pCut = Shared(G_CALLBACK(RefuseCopy), const_cast<char*>("cut-clipboard"));
  GClosure* pDrag = Shared(G_CALLBACK(RefuseDragData), nullptr);
  GClosure* pPopup = Shared(G_CALLBACK(TrimPopup), nullptr);
  SSealClosures() = default;
  SSealClosures(const SSealClosures&) = delete;
  SSealClosures& operator=(const SSealClosures&) = delete;
  ~SSealClosures() {
    for (GClosure* pClosure : {pCollapse, pCopy, pCut, pDrag, pPopup}) g_closure_unref(pClosure);
  }
};

}  // namespace

void SealEntry(GtkWidget* pEntry) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (pEntry == nullptr || !GTK_IS_ENTRY(pEntry)) {
    LOG(LOG_LEVEL_ERROR, "Not an entry\n");
    return;
  }
  static const SSealClosures closures;
  /* Both ends of a selection move through these two properties. */
  g_signal_connect_closure(pEntry, "notify::selection-bound", closures.pCollapse, FALSE);
  g_signal_connect_closure(pEntry, "notify::cursor-position", closures.pCollapse, FALSE);
  /* Before the class handlers, which would fill CLIPBOARD. */
  g_signal_connect_closure(pEntry, "copy-clipboard", closures.pCopy, FALSE);
  g_signal_connect_closure(pEntry, "cut-clipboard", closures.pCut, FALSE);
  g_signal_connect_closure(pEntry, "drag-data-get", closures.pDrag, FALSE);
  g_signal_connect_closure(pEntry, "populate-popup", closures.pPopup, FALSE);
  /* An input method server (XIM, another X client) sees every key and asks
   * for the text around the cursor; the built-in composer stays in process. */
  g_object_set(pEntry, "im-module", "gtk-im-context-simple", nullptr);
  GiveBulletAccessible(pEntry);
}
