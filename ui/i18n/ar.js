// Arabic texts of the page.
window.MelvokI18n.add('ar', {
  "Link this computer to your phone": "اربط هذا الكمبيوتر بهاتفك",
  "Open Melvok on your phone.": "افتح Melvok على هاتفك.",
  "Go to Settings, then Linked devices.": "انتقل إلى الإعدادات، ثم إلى الأجهزة المرتبطة.",
  "Scan the code that appears here and enter the six digits.": "امسح الرمز الذي يظهر هنا وأدخل الأرقام الستة.",
  "Getting a code…": "جارٍ الحصول على رمز…",
  "Linking is not available yet on this computer.": "الربط غير متاح بعد على هذا الكمبيوتر.",
  "Could not reach the backend.": "تعذّر الاتصال بالواجهة الخلفية.",
  "A phone is waiting for your chats": "هاتف بانتظار محادثاتك",
  "Settings": "الإعدادات",
  "Language": "اللغة",
  "System language": "لغة النظام",
  "Theme": "المظهر",
  "Same as the system": "مثل النظام",
  "Light": "فاتح",
  "Dark": "داكن",
  "Text size": "حجم النص",
  "Show when I am typing": "إظهار عندما أكتب",
  "Show link previews": "إظهار معاينات الروابط",
  "Close": "إغلاق",
  "Invitations to groups open on your phone.": "تُفتح دعوات الانضمام إلى المجموعات على هاتفك.",
  "Contact links open once this computer is linked.": "ستُفتح روابط جهات الاتصال بمجرد ربط هذا الكمبيوتر."
});
