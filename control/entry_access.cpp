/* The entry's accessible. gail's own copies the entry's text into a text
 * buffer of its own whenever the characters show, and that copy lives as
 * long as an assistive tool holds the accessible, past NPP_Destroy. This
 * one reads only the number of characters and the cursor: one bullet per
 * character, in both modes, and nothing to wipe. */
#include <dlfcn.h>

#include "common/log.h"
#include "control/entry_seal.h"

namespace {

struct SBulletAccessible {
  GtkAccessible mParent;
};

struct SBulletAccessibleClass {
  GtkAccessibleClass mParent;
};

const char kTypeName[] = "KeywardBulletAccessible";
gpointer gpParentClass = nullptr;

GtkEntry* EntryOf(gpointer pAccessible) {
  GtkWidget* pWidget = gtk_accessible_get_widget(GTK_ACCESSIBLE(pAccessible));
  return pWidget != nullptr && GTK_IS_ENTRY(pWidget) ? GTK_ENTRY(pWidget) : nullptr;
}

gint CharCount(GtkEntry* pEntry) {
  return pEntry == nullptr ? 0 : static_cast<gint>(gtk_entry_get_text_length(pEntry));
}

gunichar Bullet(GtkEntry* pEntry) {
  const gunichar nChar = gtk_entry_get_invisible_char(pEntry);
  return nChar != 0 ? nChar : '*';
}

gchar* Bullets(GtkEntry* pEntry, gint nCount) {
  gchar szChar[8] = {0};
  const gint nLen = g_unichar_to_utf8(Bullet(pEntry), szChar);
  GString* pOut = g_string_sized_new(static_cast<gsize>(nLen) * static_cast<gsize>(nCount));
  for (gint i = 0; i < nCount; ++i) g_string_append_len(pOut, szChar, nLen);
  return g_string_free(pOut, FALSE);
}

/* --- AtkText --------------------------------------------------------- */

gchar* GetText(AtkText* pText, gint nStart, gint nEnd) {
  GtkEntry* pEntry = EntryOf(pText);
  if (pEntry == nullptr) return nullptr;
  const gint nCount = CharCount(pEntry);
  if (nEnd < 0 || nEnd > nCount) nEnd = nCount;
  if (nStart < 0) nStart = 0;
  if (nStart > nEnd) nStart = nEnd;
  return Bullets(pEntry, nEnd - nStart);
}

/* A hidden text has no words or lines: every boundary spans all of it. */
gchar* GetTextAtOffset(AtkText* pText, gint, AtkTextBoundary, gint* pStart, gint* pEnd) {
  GtkEntry* pEntry = EntryOf(pText);
  *pStart = 0;
  *pEnd = CharCount(pEntry);
  return pEntry == nullptr ? nullptr : Bullets(pEntry, *pEnd);
}

gchar* GetStringAtOffset(AtkText* pText, gint nOffset, AtkTextGranularity, gint* pStart,
                         gint* pEnd) {
  return GetTextAtOffset(pText, nOffset, ATK_TEXT_BOUNDARY_CHAR, pStart, pEnd);
}

gchar* GetTextAround(AtkText* pText, gint nOffset, AtkTextBoundary, gint* pStart, gint* pEnd) {
  *pStart = nOffset;
  *pEnd = nOffset;
  return EntryOf(pText) == nullptr ? nullptr : g_strdup("");
}

gunichar GetCharacterAtOffset(AtkText* pText, gint nOffset) {
  GtkEntry* pEntry = EntryOf(pText);
  if (pEntry == nullptr || nOffset < 0 || nOffset >= CharCount(pEntry)) return 0;
  return Bullet(pEntry);
}

gint GetCharacterCount(AtkText* pText) { return CharCount(EntryOf(pText)); }

gint GetCaretOffset(AtkText* pText) {
  GtkEntry* pEntry = EntryOf(pText);
  return pEntry == nullptr ? 0 : gtk_editable_get_position(GTK_EDITABLE(pEntry));
}

gboolean SetCaretOffset(AtkText* pText, gint nOffset) {
  GtkEntry* pEntry = EntryOf(pText);
  if (pEntry == nullptr) return FALSE;
  gtk_editable_set_position(GTK_EDITABLE(pEntry), nOffset);
  return TRUE;
}

void TextInit(gpointer pIface, gpointer) {
  AtkTextIface* pText = static_cast<AtkTextIface*>(pIface);
  pText->get_text = GetText;
  pText->get_text_at_offset = GetTextAtOffset;
  pText->get_string_at_offset = GetStringAtOffset;
  pText->get_text_before_offset = GetTextAround;
  pText->get_text_after_offset = GetTextAround;
  pText->get_character_at_offset = GetCharacterAtOffset;
  pText->get_character_count = GetCharacterCount;
  pText->get_caret_offset = GetCaretOffset;
  pText->set_caret_offset = SetCaretOffset;
}

/* --- AtkObject ------------------------------------------------------- */

/* Positions and counts only; the inserted characters are not looked at. */
void OnInsert(GtkEditable* pEditable, gchar*, gint, gint*, gpointer pAccessible) {
  const gint nCount = CharCount(GTK_ENTRY(pEditable));
  g_object_set_data(G_OBJECT(pAccessible), "keyward-count-before", GINT_TO_POINTER(nCount));
}

void OnInserted(GtkEditable* pEditable, gchar*, gint, gint* pPosition, gpointer pAccessible) {
  const gint nBefore =
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pAccessible), "keyward-count-before"));
  const gint nAdded = CharCount(GTK_ENTRY(pEditable)) - nBefore;
  if (nAdded > 0) {
    g_signal_emit_by_name(pAccessible, "text-changed::insert", *pPosition - nAdded, nAdded);
  }
}

void OnDelete(GtkEditable* pEditable, gint nStart, gint nEnd, gpointer pAccessible) {
  const gint nCount = CharCount(GTK_ENTRY(pEditable));
  if (nEnd < 0 || nEnd > nCount) nEnd = nCount;
  if (nEnd > nStart)
    g_signal_emit_by_name(pAccessible, "text-changed::delete", nStart, nEnd - nStart);
}

void OnCaret(GObject* pObject, GParamSpec*, gpointer pAccessible) {
  g_signal_emit_by_name(pAccessible, "text-caret-moved",
                        gtk_editable_get_position(GTK_EDITABLE(pObject)));
}

void Initialize(AtkObject* pObject, gpointer pData) {
  ATK_OBJECT_CLASS(gpParentClass)->initialize(pObject, pData);
  GtkWidget* pEntry = GTK_WIDGET(pData);
  gtk_accessible_set_widget(GTK_ACCESSIBLE(pObject), pEntry);
  gtk_accessible_connect_widget_destroyed(GTK_ACCESSIBLE(pObject));
  pObject->role = ATK_ROLE_PASSWORD_TEXT;
  /* The widget holds this object until it is finalized; these go with it. */
  g_signal_connect(pEntry, "insert-text", G_CALLBACK(OnInsert), pObject);
  g_signal_connect_after(pEntry, "insert-text", G_CALLBACK(OnInserted), pObject);
  g_signal_connect(pEntry, "delete-text", G_CALLBACK(OnDelete), pObject);
  g_signal_connect(pEntry, "notify::cursor-position", G_CALLBACK(OnCaret), pObject);
}

AtkObject* GetParent(AtkObject* pObject) {
  AtkObject* pParent = ATK_OBJECT_CLASS(gpParentClass)->get_parent(pObject);
  if (pParent != nullptr) return pParent;
  GtkWidget* pWidget = gtk_accessible_get_widget(GTK_ACCESSIBLE(pObject));
  GtkWidget* pContainer = pWidget != nullptr ? gtk_widget_get_parent(pWidget) : nullptr;
  return pContainer != nullptr ? gtk_widget_get_accessible(pContainer) : nullptr;
}

gint GetIndexInParent(AtkObject* pObject) {
  GtkWidget* pWidget = gtk_accessible_get_widget(GTK_ACCESSIBLE(pObject));
  GtkWidget* pContainer = pWidget != nullptr ? gtk_widget_get_parent(pWidget) : nullptr;
  if (pContainer == nullptr || !GTK_IS_CONTAINER(pContainer)) return -1;
  GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pContainer));
  const gint nIndex = g_list_index(pChildren, pWidget);
  g_list_free(pChildren);
  return nIndex;
}

AtkStateSet* RefStateSet(AtkObject* pObject) {
  AtkStateSet* pSet = ATK_OBJECT_CLASS(gpParentClass)->ref_state_set(pObject);
  GtkWidget* pWidget = gtk_accessible_get_widget(GTK_ACCESSIBLE(pObject));
  if (pWidget == nullptr) {
    atk_state_set_add_state(pSet, ATK_STATE_DEFUNCT);
    return pSet;
  }
  atk_state_set_add_state(pSet, ATK_STATE_SINGLE_LINE);
  atk_state_set_add_state(pSet, ATK_STATE_FOCUSABLE);
  if (gtk_editable_get_editable(GTK_EDITABLE(pWidget))) {
    atk_state_set_add_state(pSet, ATK_STATE_EDITABLE);
  }
  if (gtk_widget_is_sensitive(pWidget)) {
    atk_state_set_add_state(pSet, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(pSet, ATK_STATE_ENABLED);
  }
  if (gtk_widget_get_visible(pWidget)) atk_state_set_add_state(pSet, ATK_STATE_VISIBLE);
  if (gtk_widget_get_mapped(pWidget)) atk_state_set_add_state(pSet, ATK_STATE_SHOWING);
  if (gtk_widget_has_focus(pWidget)) atk_state_set_add_state(pSet, ATK_STATE_FOCUSED);
  return pSet;
}

void ClassInit(gpointer pClass, gpointer) {
  gpParentClass = g_type_class_peek_parent(pClass);
  AtkObjectClass* pAtk = ATK_OBJECT_CLASS(pClass);
  pAtk->initialize = Initialize;
  pAtk->get_parent = GetParent;
  pAtk->get_index_in_parent = GetIndexInParent;
  pAtk->ref_state_set = RefStateSet;
}

/* A type's functions must stay where the type system was told they are,
 * and an assistive tool may hold an accessible after the browser unloads
 * the plug-in: once the type exists, the library stays mapped. */
bool PinLibrary() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&PinLibrary), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

/* 0 when the name is taken by another copy of the library, whose
 * functions are not these. */
GType BulletAccessibleType() {
  static GType sType = 0;
  if (sType != 0) return sType;
  if (g_type_from_name(kTypeName) != 0 || !PinLibrary()) return 0;
  const GTypeInfo info = {
      sizeof(SBulletAccessibleClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
      sizeof(SBulletAccessible),      0,       nullptr, nullptr};
  sType = g_type_register_static(GTK_TYPE_ACCESSIBLE, kTypeName, &info, static_cast<GTypeFlags>(0));
  const GInterfaceInfo text = {TextInit, nullptr, nullptr};
  if (sType != 0) g_type_add_interface_static(sType, ATK_TYPE_TEXT, &text);
  return sType;
}

/* Whether an accessibility implementation (gail) is loaded: without one,
 * GTK hands out objects that show nothing. */
bool AccessibilityLoaded() {
  AtkObjectFactory* pFactory = atk_registry_get_factory(atk_get_default_registry(), GTK_TYPE_ENTRY);
  return pFactory != nullptr && !ATK_IS_NO_OP_OBJECT_FACTORY(pFactory);
}

}  // namespace

void GiveBulletAccessible(GtkWidget* pEntry) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  AtkObject* pAccessible = nullptr;
  const GType nType = AccessibilityLoaded() ? BulletAccessibleType() : 0;
  if (nType != 0) {
    pAccessible = ATK_OBJECT(g_object_new(nType, nullptr));
    atk_object_initialize(pAccessible, pEntry);
  } else {
    /* Shows nothing, and stays even if gail is loaded later. */
    if (AccessibilityLoaded()) LOG(LOG_LEVEL_WARNING, "No bullet accessible, the box shows none\n");
    pAccessible = atk_no_op_object_new(G_OBJECT(pEntry));
  }
  /* GTK's own slot: gtk_widget_get_accessible answers with it and the
   * widget drops it when finalized. */
  g_object_set_qdata(G_OBJECT(pEntry), g_quark_from_static_string("gtk-accessible-object"),
                     pAccessible);
}
