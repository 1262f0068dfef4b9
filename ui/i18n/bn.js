// Bengali texts of the page.
window.MelvokI18n.add('bn', {
  "Link this computer to your phone": "এই কম্পিউটারটি আপনার ফোনের সঙ্গে লিঙ্ক করুন",
  "Open Melvok on your phone.": "আপনার ফোনে Melvok খুলুন।",
  "Go to Settings, then Linked devices.": "সেটিংসে যান, তারপর লিঙ্ক করা ডিভাইসে যান।",
  "Scan the code that appears here and enter the six digits.": "এখানে যে কোডটি দেখানো হবে সেটি স্ক্যান করুন এবং ছয়টি সংখ্যা লিখুন।",
  "Getting a code…": "কোড আনা হচ্ছে…",
  "Linking is not available yet on this computer.": "এই কম্পিউটারে লিঙ্ক করার সুবিধা এখনও উপলব্ধ নয়।",
  "Could not reach the backend.": "ব্যাকএন্ডের সঙ্গে যোগাযোগ করা যায়নি।",
  "A phone is waiting for your chats": "একটি ফোন আপনার চ্যাটের জন্য অপেক্ষা করছে",
  "Settings": "সেটিংস",
  "Language": "ভাষা",
  "System language": "সিস্টেমের ভাষা",
  "Theme": "থিম",
  "Same as the system": "সিস্টেমের মতো",
  "Light": "লাইট",
  "Dark": "ডার্ক",
  "Text size": "টেক্সটের আকার",
  "Show when I am typing": "আমি টাইপ করার সময় দেখান",
  "Show link previews": "লিঙ্কের প্রিভিউ দেখান",
  "Close": "বন্ধ করুন",
  "Invitations to groups open on your phone.": "গ্রুপের আমন্ত্রণগুলো আপনার ফোনে খোলে।",
  "Contact links open once this computer is linked.": "এই কম্পিউটারটি লিঙ্ক হয়ে গেলে কন্টাক্ট লিঙ্কগুলো খুলবে।"
});
