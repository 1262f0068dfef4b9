// Hindi texts of the page.
window.MelvokI18n.add('hi', {
  "Link this computer to your phone": "इस कंप्यूटर को अपने फ़ोन से लिंक करें",
  "Open Melvok on your phone.": "अपने फ़ोन पर Melvok खोलें।",
  "Go to Settings, then Linked devices.": "सेटिंग्स में जाएँ, फिर लिंक किए गए डिवाइस में जाएँ।",
  "Scan the code that appears here and enter the six digits.": "यहाँ दिखने वाले कोड को स्कैन करें और छह अंक दर्ज करें।",
  "Getting a code…": "कोड प्राप्त किया जा रहा है…",
  "Linking is not available yet on this computer.": "इस कंप्यूटर पर लिंक करने की सुविधा अभी उपलब्ध नहीं है।",
  "Could not reach the backend.": "बैकएंड से संपर्क नहीं हो सका।",
  "A phone is waiting for your chats": "एक फ़ोन आपकी चैट्स का इंतज़ार कर रहा है"
});
