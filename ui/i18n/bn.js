// Bengali texts of the page.
window.MelvokI18n.add('bn', {
  "Link this computer to your phone": "এই কম্পিউটারটি আপনার ফোনের সঙ্গে লিঙ্ক করুন",
  "Open Melvok on your phone.": "আপনার ফোনে Melvok খুলুন।",
  "Go to Settings, then Linked devices.": "সেটিংসে যান, তারপর লিঙ্ক করা ডিভাইসে যান।",
  "Scan the code that appears here and enter the six digits.": "এখানে যে কোডটি দেখানো হবে সেটি স্ক্যান করুন এবং ছয়টি সংখ্যা লিখুন।",
  "Getting a code…": "কোড আনা হচ্ছে…",
  "Linking is not available yet on this computer.": "এই কম্পিউটারে লিঙ্ক করার সুবিধা এখনও উপলব্ধ নয়।",
  "Could not reach the backend.": "ব্যাকএন্ডের সঙ্গে যোগাযোগ করা যায়নি।",
  "A phone is waiting for your chats": "একটি ফোন আপনার চ্যাটের জন্য অপেক্ষা করছে"
});
