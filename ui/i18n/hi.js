// Hindi texts of the page.
window.MelvokI18n.add('hi', {
  "Link this computer to your phone": "इस कंप्यूटर को अपने फ़ोन से लिंक करें",
  "Open Melvok on your phone.": "अपने फ़ोन पर Melvok खोलें।",
  "Go to Settings, then Linked devices.": "सेटिंग्स में जाएँ, फिर लिंक किए गए डिवाइस में जाएँ।",
  "Scan the code that appears here and enter the six digits.": "यहाँ दिखने वाले कोड को स्कैन करें और छह अंक दर्ज करें।",
  "Getting a code…": "कोड प्राप्त किया जा रहा है…",
  "Linking is not available yet on this computer.": "इस कंप्यूटर पर लिंक करने की सुविधा अभी उपलब्ध नहीं है।",
  "Could not reach the backend.": "बैकएंड से संपर्क नहीं हो सका।",
  "A phone is waiting for your chats": "एक फ़ोन आपकी चैट्स का इंतज़ार कर रहा है",
  "Settings": "सेटिंग्स",
  "Language": "भाषा",
  "System language": "सिस्टम की भाषा",
  "Theme": "थीम",
  "Same as the system": "सिस्टम के अनुसार",
  "Light": "लाइट",
  "Dark": "डार्क",
  "Text size": "टेक्स्ट का आकार",
  "Show when I am typing": "मेरे टाइप करने पर दिखाएँ",
  "Show link previews": "लिंक प्रीव्यू दिखाएँ",
  "Close": "बंद करें",
  "Invitations to groups open on your phone.": "समूहों के आमंत्रण आपके फ़ोन पर खुलते हैं।",
  "Contact links open once this computer is linked.": "यह कंप्यूटर लिंक होने के बाद संपर्क लिंक खुलेंगे।"
});
