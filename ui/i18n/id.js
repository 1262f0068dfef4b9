// Indonesian texts of the page.
window.MelvokI18n.add('id', {
  "Link this computer to your phone": "Tautkan komputer ini ke ponsel Anda",
  "Open Melvok on your phone.": "Buka Melvok di ponsel Anda.",
  "Go to Settings, then Linked devices.": "Masuk ke Setelan, lalu Perangkat tertaut.",
  "Scan the code that appears here and enter the six digits.": "Pindai kode yang muncul di sini dan masukkan enam digitnya.",
  "Getting a code…": "Mendapatkan kode…",
  "Linking is not available yet on this computer.": "Penautan belum tersedia di komputer ini.",
  "Could not reach the backend.": "Tidak dapat menghubungi backend.",
  "A phone is waiting for your chats": "Sebuah ponsel sedang menunggu chat Anda",
  "Settings": "Setelan",
  "Language": "Bahasa",
  "System language": "Bahasa sistem",
  "Theme": "Tema",
  "Same as the system": "Sama dengan sistem",
  "Light": "Terang",
  "Dark": "Gelap",
  "Text size": "Ukuran teks",
  "Show when I am typing": "Tampilkan saat saya sedang mengetik",
  "Show link previews": "Tampilkan pratinjau tautan",
  "Close": "Tutup",
  "Invitations to groups open on your phone.": "Undangan ke grup dibuka di ponsel Anda.",
  "Contact links open once this computer is linked.": "Tautan kontak akan terbuka setelah komputer ini ditautkan."
});
