// Turkish texts of the page.
window.MelvokI18n.add('tr', {
  "Link this computer to your phone": "Bu bilgisayarı telefonunuza bağlayın",
  "Open Melvok on your phone.": "Telefonunuzda Melvok'u açın.",
  "Go to Settings, then Linked devices.": "Ayarlar'a, ardından Bağlı cihazlar'a gidin.",
  "Scan the code that appears here and enter the six digits.": "Burada görünen kodu tarayın ve altı rakamı girin.",
  "Getting a code…": "Kod alınıyor…",
  "Linking is not available yet on this computer.": "Bağlama bu bilgisayarda henüz kullanılamıyor.",
  "Could not reach the backend.": "Arka uca ulaşılamadı.",
  "A phone is waiting for your chats": "Bir telefon sohbetlerinizi bekliyor",
  "Settings": "Ayarlar",
  "Language": "Dil",
  "System language": "Sistem dili",
  "Theme": "Tema",
  "Same as the system": "Sistemle aynı",
  "Light": "Açık",
  "Dark": "Koyu",
  "Text size": "Metin boyutu",
  "Show when I am typing": "Yazdığımı göster",
  "Show link previews": "Bağlantı önizlemelerini göster",
  "Close": "Kapat",
  "Invitations to groups open on your phone.": "Grup davetleri telefonunuzda açılır.",
  "Contact links open once this computer is linked.": "Kişi bağlantıları, bu bilgisayar bağlandıktan sonra açılır."
});
