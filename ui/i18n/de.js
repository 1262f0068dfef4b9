// German texts of the page.
window.MelvokI18n.add('de', {
  "Link this computer to your phone": "Diesen Computer mit deinem Telefon verknüpfen",
  "Open Melvok on your phone.": "Öffne Melvok auf deinem Telefon.",
  "Go to Settings, then Linked devices.": "Gehe zu Einstellungen und dann zu Verknüpfte Geräte.",
  "Scan the code that appears here and enter the six digits.": "Scanne den Code, der hier angezeigt wird, und gib die sechs Ziffern ein.",
  "Getting a code…": "Code wird abgerufen…",
  "Linking is not available yet on this computer.": "Das Verknüpfen ist auf diesem Computer noch nicht verfügbar.",
  "Could not reach the backend.": "Das Backend ist nicht erreichbar.",
  "A phone is waiting for your chats": "Ein Telefon wartet auf deine Chats",
  "Settings": "Einstellungen",
  "Language": "Sprache",
  "System language": "Systemsprache",
  "Theme": "Design",
  "Same as the system": "Wie im System",
  "Light": "Hell",
  "Dark": "Dunkel",
  "Text size": "Textgröße",
  "Show when I am typing": "Anzeigen, wenn ich tippe",
  "Show link previews": "Linkvorschauen anzeigen",
  "Close": "Schließen",
  "Invitations to groups open on your phone.": "Einladungen in Gruppen werden auf deinem Telefon geöffnet.",
  "Contact links open once this computer is linked.": "Kontaktlinks werden geöffnet, sobald dieser Computer verknüpft ist."
});
