// Thai texts of the page.
window.MelvokI18n.add('th', {
  "Link this computer to your phone": "เชื่อมโยงคอมพิวเตอร์เครื่องนี้กับโทรศัพท์ของคุณ",
  "Open Melvok on your phone.": "เปิด Melvok บนโทรศัพท์ของคุณ",
  "Go to Settings, then Linked devices.": "ไปที่การตั้งค่า แล้วไปที่อุปกรณ์ที่เชื่อมโยง",
  "Scan the code that appears here and enter the six digits.": "สแกนรหัสที่ปรากฏที่นี่ แล้วป้อนตัวเลขหกหลัก",
  "Getting a code…": "กำลังรับรหัส…",
  "Linking is not available yet on this computer.": "ยังไม่สามารถเชื่อมโยงบนคอมพิวเตอร์เครื่องนี้ได้",
  "Could not reach the backend.": "ไม่สามารถเชื่อมต่อกับแบ็กเอนด์ได้",
  "A phone is waiting for your chats": "มีโทรศัพท์เครื่องหนึ่งกำลังรอแชทของคุณ",
  "Settings": "การตั้งค่า",
  "Language": "ภาษา",
  "System language": "ภาษาของระบบ",
  "Theme": "ธีม",
  "Same as the system": "ตามระบบ",
  "Light": "สว่าง",
  "Dark": "มืด",
  "Text size": "ขนาดข้อความ",
  "Show when I am typing": "แสดงเมื่อฉันกำลังพิมพ์",
  "Show link previews": "แสดงตัวอย่างลิงก์",
  "Close": "ปิด",
  "Invitations to groups open on your phone.": "คำเชิญเข้ากลุ่มจะเปิดบนโทรศัพท์ของคุณ",
  "Contact links open once this computer is linked.": "ลิงก์รายชื่อติดต่อจะเปิดได้เมื่อเชื่อมโยงคอมพิวเตอร์เครื่องนี้แล้ว"
});
