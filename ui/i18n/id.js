// Indonesian texts of the page.
window.MelvokI18n.add('id', {
  "Link this computer to your phone": "Tautkan komputer ini ke ponsel Anda",
  "Open Melvok on your phone.": "Buka Melvok di ponsel Anda.",
  "Go to Settings, then Linked devices.": "Masuk ke Setelan, lalu Perangkat tertaut.",
  "Scan the code that appears here and enter the six digits.": "Pindai kode yang muncul di sini dan masukkan enam digitnya.",
  "Getting a code…": "Mendapatkan kode…",
  "Linking is not available yet on this computer.": "Penautan belum tersedia di komputer ini.",
  "Could not reach the backend.": "Tidak dapat menghubungi backend.",
  "A phone is waiting for your chats": "Sebuah ponsel sedang menunggu chat Anda"
});
