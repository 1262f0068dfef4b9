// Turkish texts of the page.
window.MelvokI18n.add('tr', {
  "Link this computer to your phone": "Bu bilgisayarı telefonunuza bağlayın",
  "Open Melvok on your phone.": "Telefonunuzda Melvok'u açın.",
  "Go to Settings, then Linked devices.": "Ayarlar'a, ardından Bağlı cihazlar'a gidin.",
  "Scan the code that appears here and enter the six digits.": "Burada görünen kodu tarayın ve altı rakamı girin.",
  "Getting a code…": "Kod alınıyor…",
  "Linking is not available yet on this computer.": "Bağlama bu bilgisayarda henüz kullanılamıyor.",
  "Could not reach the backend.": "Arka uca ulaşılamadı.",
  "A phone is waiting for your chats": "Bir telefon sohbetlerinizi bekliyor"
});
